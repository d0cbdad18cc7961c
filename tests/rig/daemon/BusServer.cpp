/*
 * Serves one connection of the IFD handler until it closes or a reply cannot be sent. The first
 * request must be Attach and names the role: a command or event channel binds to a session through
 * Bus::AttachSession, while an observer has no device and only ConnectAttempt succeeds for it.
 * Each later request gets one reply carrying the return code, with data only when the code is 0.
 * After every command operation, Bus::AfterCommand runs even if the reply failed, and
 * Bus::SessionClosed always runs on the way out.
 */
#include "BusServer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Bus.h"
#include "BusWire.h"

extern "C" {
#include <ifdhandler.h>
}

namespace rig {
namespace {

// RIG_TRACE=1 in the daemon's environment logs every request of pcscd's
// side to the daemon's log.
bool Tracing() {
  static const bool on = std::getenv("RIG_TRACE") != nullptr;
  return on;
}

void Trace(const char* role, const std::string& session, const wire::RequestHeader& h, size_t in, long rc,
           size_t out) {
  // Taken modulo 1000000 so the stamp fits the six digits of "%06lld".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count() % 1000000;
  std::fprintf(stderr, "%06lld trace %s %s op=%u a=%08X b=%u in=%zu rc=%ld out=%zu\n", static_cast<long long>(ms),
               role, session.c_str(), h.op, h.a, h.b, in, rc, out);
}

bool Reply(int fd, long rc, const Bytes& data = {}) {
  return wire::SendReply(fd, static_cast<int32_t>(rc), data.data(), data.size());
}

}  // namespace

void ServeBusConnection(Bus& bus, int fd) {
  wire::RequestHeader h;
  std::vector<uint8_t> payload;
  // The first request names the connection's role and, for a channel, its session.
  if (!wire::RecvRequest(fd, &h, &payload) || h.op != static_cast<uint32_t>(wire::Op::Attach)) return;
  auto role = static_cast<wire::Role>(h.a);
  Bus::Session session;
  if (role == wire::Role::Command || role == wire::Role::Event) {
    std::string text(payload.begin(), payload.end());
    if (!bus.AttachSession(text, role == wire::Role::Command, h.b, &session)) {
      Reply(fd, IFD_NO_SUCH_DEVICE);
      return;
    }
  } else if (role != wire::Role::Observer) {
    Reply(fd, IFD_COMMUNICATION_ERROR);
    return;
  }
  // If the acknowledgment cannot be sent, the attachment just made is released again.
  if (!Reply(fd, 0)) {
    bus.SessionClosed(session, role == wire::Role::Command);
    return;
  }

  while (wire::RecvRequest(fd, &h, &payload)) {
    Bytes out;
    long rc = IFD_COMMUNICATION_ERROR;
    bool command = false;
    switch (static_cast<wire::Op>(h.op)) {
      case wire::Op::Power:
        // Device operations on an observer connection return IFD_COMMUNICATION_ERROR.
        if (!session.device) break;
        rc = bus.Power(session, h.a, &out);
        command = true;
        break;
      case wire::Op::Transmit:
        if (!session.device) break;
        rc = bus.Transmit(session, payload, h.a, &out);
        command = true;
        break;
      case wire::Op::Control:
        if (!session.device) break;
        rc = bus.Control(session, h.a, payload, h.b, &out);
        command = true;
        break;
      case wire::Op::GetCapability:
        if (!session.device) break;
        rc = bus.GetCapability(session, h.a, &out);
        command = true;
        break;
      case wire::Op::Presence:
        if (!session.device) break;
        // A nonzero `a` marks a poll from pcscd's polling thread.
        rc = bus.Presence(session, h.a != 0);
        break;
      case wire::Op::WaitEvent:
        if (!session.device) break;
        // Blocks this connection's thread; `fd` lets it return when the handler hangs up.
        bus.WaitEvent(session, static_cast<int>(h.a), fd);
        rc = 0;
        break;
      case wire::Op::DriverOptions:
        if (!session.device) break;
        bus.SetDriverOptions(session, h.a);
        rc = 0;
        break;
      case wire::Op::ConnectAttempt:
        bus.ConnectAttempt(std::string(payload.begin(), payload.end()));
        rc = 0;
        break;
      default: break;
    }
    // Error replies carry no data.
    if (rc != 0) out.clear();
    if (Tracing())
      Trace(role == wire::Role::Event ? "event" : role == wire::Role::Command ? "command" : "observer",
            session.device ? std::to_string(session.generation) : "-", h, payload.size(), rc, out.size());
    const bool sent = Reply(fd, rc, out);
    // A device that asked to re-enumerate leaves once its answer is out, also
    // when nobody takes the answer any more (pcscd ended or restarted while
    // the command ran): the device has acted on it all the same.
    if (command) bus.AfterCommand(session);
    if (!sent) break;
  }
  bus.SessionClosed(session, role == wire::Role::Command);
}

}  // namespace rig
