#include "relay/native/RelayListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace rig::relay {
namespace {

// How long a stop waits for connection threads stuck in a native call.
constexpr auto kStopGrace = std::chrono::seconds(3);
// SCardGetStatusChange's time-out that never ends (INFINITE).
constexpr uint32_t kInfinite = 0xFFFFFFFF;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t put = send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

RelayListener::RelayListener(RelayService& service, RelayService::LogFn log)
    : service_(service), log_(std::move(log)) {}

RelayListener::~RelayListener() {
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool RelayListener::Listen(uint16_t port, std::string* error) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0) {
    *error = "127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return true;
}

void RelayListener::Stop() {
  const char byte = 1;
  if (wake_[1] >= 0) (void)!write(wake_[1], &byte, 1);
}

void RelayListener::Serve(Conn* conn) {
  // Stop signals are the main thread's business.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, sig);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  RelayService::Connection state;
  for (;;) {
    uint8_t header[4];
    uint32_t length = 0;
    if (!ReadAll(conn->fd, header, sizeof header)) break;
    if (!PayloadLength(header, &length)) {
      log_("closing a connection: frame of " + std::to_string(length) + " bytes");
      break;
    }
    Bytes request(length);
    if (!ReadAll(conn->fd, request.data(), length)) break;
    Reader peek(request);
    const uint16_t op = peek.U16();
    int64_t slowAfter = slowCall_.count();
    if (op == static_cast<uint16_t>(Op::GetStatusChange)) {
      (void)peek.U32();  // context
      const uint32_t timeout = peek.U32();
      slowAfter = timeout == kInfinite ? -1 : slowAfter + timeout;
    }
    const int64_t start = NowMs();
    {
      // The watch (ReportSlowCalls) sees a call's fields change only together.
      std::lock_guard lock(mutex_);
      conn->callOp = op;
      conn->callSlowAtMs = slowAfter < 0 ? -1 : start + slowAfter;
      conn->callStartMs = start;
      conn->reportedSlow = false;
    }
    Bytes response;
    const bool handled = service_.Handle(state, request, &response);
    bool wasSlow = false;
    {
      std::lock_guard lock(mutex_);
      conn->callStartMs = -1;
      conn->pid = state.pid;
      wasSlow = conn->reportedSlow;
    }
    if (wasSlow)
      log_("pid " + std::to_string(state.pid) + " " + OpName(op) + " returned after " +
           std::to_string(NowMs() - start) + " ms");
    if (!handled) {
      log_("closing a connection: malformed or unexpected request");
      break;
    }
    const Bytes out = FramePayload(response);
    if (!WriteAll(conn->fd, out.data(), out.size())) break;
  }
  service_.Closed(state);
  {
    std::lock_guard lock(mutex_);
    shutdown(conn->fd, SHUT_RDWR);
    conn->done = true;
  }
  idle_.notify_all();
}

void RelayListener::Reap(bool all) {
  std::list<Conn> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if ((all || it->done) && it->thread.joinable()) {
        auto next = std::next(it);
        finished.splice(finished.end(), conns_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    c.thread.join();
    close(c.fd);
  }
}

void RelayListener::ReportSlowCalls() {
  const int64_t now = NowMs();
  std::lock_guard lock(mutex_);
  for (auto& c : conns_) {
    if (c.done || c.callStartMs < 0 || c.callSlowAtMs < 0 || now < c.callSlowAtMs || c.reportedSlow) continue;
    c.reportedSlow = true;
    log_("pid " + std::to_string(c.pid) + " " + OpName(c.callOp) + " still waiting in pcsc-lite after " +
         std::to_string(now - c.callStartMs) + " ms");
  }
}

bool RelayListener::Run() {
  // The accept loop also looks for slow calls, often enough for the threshold.
  const int tick = static_cast<int>(std::clamp<int64_t>(slowCall_.count() / 4, 10, 1000));
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = poll(fds, 2, tick);
    if (ready < 0) {
      if (errno == EINTR) continue;
      log_(std::string("poll: ") + std::strerror(errno));
      break;
    }
    ReportSlowCalls();
    if (ready == 0) continue;
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Reap(false);
    std::lock_guard lock(mutex_);
    Conn& c = conns_.emplace_back();
    c.fd = fd;
    c.thread = std::thread(&RelayListener::Serve, this, &c);
  }

  // Stop: no new connections, wake the waits, close the connections.
  close(listenFd_);
  listenFd_ = -1;
  service_.CancelAll();
  std::unique_lock lock(mutex_);
  for (auto& c : conns_) shutdown(c.fd, SHUT_RDWR);
  const bool allDone = idle_.wait_for(lock, kStopGrace, [&] {
    for (const auto& c : conns_)
      if (!c.done) return false;
    return true;
  });
  if (!allDone) {
    // Threads stuck in a native call keep their Conn; the caller ends the
    // process right away.
    for (auto& c : conns_)
      if (!c.done) c.thread.detach();
    lock.unlock();
    Reap(false);
    return false;
  }
  lock.unlock();
  Reap(true);
  service_.ReleaseAll();
  return true;
}

}  // namespace rig::relay
