#include "BusWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace rig::wire {

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    ssize_t n = recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool SendRequest(int fd, Op op, uint32_t a, uint32_t b, const uint8_t* payload, size_t size) {
  if (size > kMaxPayload) return false;
  RequestHeader h;
  h.op = static_cast<uint32_t>(op);
  h.a = a;
  h.b = b;
  h.length = static_cast<uint32_t>(size);
  // One buffer, one send: the daemon never sees a half request from a
  // handler that is being torn down.
  std::vector<uint8_t> buf(sizeof h + size);
  std::memcpy(buf.data(), &h, sizeof h);
  if (size > 0) std::memcpy(buf.data() + sizeof h, payload, size);
  return SendAll(fd, buf.data(), buf.size());
}

bool RecvRequest(int fd, RequestHeader* header, std::vector<uint8_t>* payload) {
  if (!RecvAll(fd, header, sizeof *header)) return false;
  if (header->length > kMaxPayload) return false;
  payload->resize(header->length);
  return header->length == 0 || RecvAll(fd, payload->data(), header->length);
}

bool SendReply(int fd, int32_t rc, const uint8_t* payload, size_t size) {
  if (size > kMaxPayload) return false;
  ReplyHeader h;
  h.rc = rc;
  h.length = static_cast<uint32_t>(size);
  std::vector<uint8_t> buf(sizeof h + size);
  std::memcpy(buf.data(), &h, sizeof h);
  if (size > 0) std::memcpy(buf.data() + sizeof h, payload, size);
  return SendAll(fd, buf.data(), buf.size());
}

bool RecvReply(int fd, int32_t* rc, std::vector<uint8_t>* payload) {
  ReplyHeader h;
  if (!RecvAll(fd, &h, sizeof h)) return false;
  if (h.length > kMaxPayload) return false;
  *rc = h.rc;
  payload->resize(h.length);
  return h.length == 0 || RecvAll(fd, payload->data(), h.length);
}

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace rig::wire
