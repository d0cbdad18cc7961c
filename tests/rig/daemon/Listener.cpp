#include "Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rig {

Listener::~Listener() { Stop(); }

bool Listener::Start(const std::string& path, Handler handler, std::string* error) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  unlink(path.c_str());
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0 || pipe2(wakeFd_, O_CLOEXEC) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  handler_ = std::move(handler);
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Listener::AcceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors, say: do not spin on a socket that stays readable.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) poll(nullptr, 0, 50);
      continue;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ReapFinished();
    if (stopped_) {
      close(fd);
      return;
    }
    connections_.emplace_back();
    Connection* c = &connections_.back();
    c->fd = fd;
    c->thread = std::thread([this, c] {
      handler_(c->fd);
      std::lock_guard<std::mutex> inner(mu_);
      c->done = true;
    });
  }
}

// mu_ held.
void Listener::ReapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (it->done) {
      it->thread.join();
      close(it->fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

void Listener::Stop() {
  if (listenFd_ < 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  char c = 0;
  (void)!write(wakeFd_[1], &c, 1);
  acceptThread_.join();
  std::list<Connection> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& conn : connections_) shutdown(conn.fd, SHUT_RDWR);
    all.splice(all.end(), connections_);
  }
  for (auto& conn : all) {
    conn.thread.join();
    close(conn.fd);
  }
  close(listenFd_);
  close(wakeFd_[0]);
  close(wakeFd_[1]);
  listenFd_ = -1;
  unlink(path_.c_str());
}

}  // namespace rig
