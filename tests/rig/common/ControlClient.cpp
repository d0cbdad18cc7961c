#include "ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "BusWire.h"

namespace rig {
namespace {

nlohmann::json Failure(const std::string& text) { return {{"ok", false}, {"error", text}}; }

}  // namespace

nlohmann::json ControlRequest(const std::string& socketPath, const nlohmann::json& request, int timeoutMs) {
  int fd = wire::ConnectUnix(socketPath);
  if (fd < 0) return Failure("the rig is not running (no daemon at " + socketPath + ")");
  std::string line = request.dump() + "\n";
  if (!wire::SendAll(fd, line.data(), line.size())) {
    close(fd);
    return Failure("the rig daemon closed the connection");
  }
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close(fd);
      return Failure("no answer from the rig daemon in time");
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
    if (reply.find('\n') != std::string::npos) break;
  }
  close(fd);
  size_t nl = reply.find('\n');
  if (nl == std::string::npos) return Failure("the rig daemon closed the connection without an answer");
  auto parsed = nlohmann::json::parse(reply.substr(0, nl), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("ok"))
    return Failure("unreadable answer from the rig daemon");
  return parsed;
}

}  // namespace rig
