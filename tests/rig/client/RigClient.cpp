/*
 * RigClient runs the rig daemon as a child process, sends it JSON requests over its control
 * socket, and after each change polls pcscd through PC/SC until the change shows there, so callers
 * see a settled reader list. Start forks and execs the rig command with a ready pipe, waits for an
 * "ok" line, then sets PCSCLITE_CSOCK_NAME so later PC/SC calls in this process reach the rig's
 * pcscd. Stop, which the destructor also runs, asks the daemon to stop, reaps it or kills it, and
 * removes the folder when Start chose it. Plug, Unplug, Replug, WaitReader and Restart settle
 * through WaitListed; SetCard settles through CardState.
 */
#include "RigClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ControlClient.h"
#include "RigLayout.h"

using nlohmann::json;

namespace rig {
namespace {

using Clock = std::chrono::steady_clock;

// How long each wait for pcscd to list or drop a reader, or to report a card change, may take.
constexpr int kListTimeoutMs = 10000;

// Always returns false, so callers can write "return Failed(...)"; the text is stored only when
// the caller passed an error pointer.
bool Failed(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// A reply without "ok": true fails with the daemon's "error" text, or with a general text when it
// sent none.
bool Answer(const json& reply, std::string* error) {
  if (reply.value("ok", false)) return true;
  return Failed(error, reply.value("error", std::string("the rig daemon refused the request")));
}

// Card presence as pcscd reports it: 1 present, 0 empty, -1 unknown.
int CardState(const std::string& reader) {
  SCARDCONTEXT ctx = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return -1;
  SCARD_READERSTATE state{};
  state.szReader = reader.c_str();
  state.dwCurrentState = SCARD_STATE_UNAWARE;
  // A zero timeout together with SCARD_STATE_UNAWARE reports the state as it is now, without
  // waiting for a change.
  LONG rv = SCardGetStatusChange(ctx, 0, &state, 1);
  SCardReleaseContext(ctx);
  if (rv != SCARD_S_SUCCESS) return -1;
  if (state.dwEventState & SCARD_STATE_PRESENT) return 1;
  if (state.dwEventState & SCARD_STATE_EMPTY) return 0;
  return -1;
}

}  // namespace

std::unique_ptr<RigClient> RigClient::Start(std::string* error, const std::string& dir) {
  std::unique_ptr<RigClient> rig(new RigClient);
  // Only a folder that Start chose itself is removed again in Stop.
  rig->ownDir_ = dir.empty();
  // For example, process 4321 with no folder given gets /tmp/rig-4321.
  rig->dir_ = dir.empty() ? "/tmp/rig-" + std::to_string(getpid()) : dir;
  std::error_code ec;
  std::filesystem::create_directories(rig->dir_, ec);
  rig->dir_ = std::filesystem::absolute(rig->dir_, ec).string();
  RigLayout layout(rig->dir_);

  int ready[2];
  // Both ends close on exec, so neither leaks into the daemon; the child clears the flag on the
  // write end alone.
  if (pipe2(ready, O_CLOEXEC) != 0) {
    Failed(error, "pipe failed");
    return nullptr;
  }
  // Everything the child needs is ready before fork: the caller may have
  // other threads, so the child only makes system calls until it execs.
  std::string owner = std::to_string(getpid());
  std::string fdText = std::to_string(ready[1]);
  pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    Failed(error, "fork failed");
    return nullptr;
  }
  if (pid == 0) {
    // dup2 copies do not keep O_CLOEXEC, so descriptors 0, 1 and 2 survive the exec while the
    // originals close.
    int log = open(layout.daemonLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    fcntl(ready[1], F_SETFD, 0);  // the daemon writes "ok" here
    execl(RIG_COMMAND, "rig", "daemon", "--dir", layout.dir.c_str(), "--owner", owner.c_str(), "--ready-fd",
          fdText.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl failed; _exit skips exit handlers and stdio flushes in the forked
    // copy.
    _exit(127);
  }
  // With the parent's write end closed, read returns 0 once the daemon exits or closes the pipe
  // without writing, which ends the loop below.
  close(ready[1]);
  rig->daemon_ = pid;
  std::string answer;
  char buf[512];
  ssize_t n;
  while (answer.find('\n') == std::string::npos && (n = read(ready[0], buf, sizeof buf)) > 0)
    answer.append(buf, static_cast<size_t>(n));
  close(ready[0]);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer != "ok") {
    // The daemon is expected to end here; the blocking wait reaps it.
    waitpid(pid, nullptr, 0);
    rig->daemon_ = -1;
    Failed(error, answer.empty() ? "the rig daemon did not start (see " + layout.daemonLog + ")" : answer);
    return nullptr;
  }
  // Overwrites any earlier value for the whole process.
  setenv("PCSCLITE_CSOCK_NAME", layout.pcscdSocket.c_str(), 1);
  return rig;
}

RigClient::~RigClient() { Stop(); }

bool RigClient::Stop(std::string* error) {
  // A daemon_ of zero or less means nothing is running, so a second Stop, or the destructor after
  // Stop, does nothing.
  if (daemon_ <= 0) return true;
  // The reply is ignored; only the process's end below decides the result.
  ControlRequest(RigLayout(dir_).controlSocket, {{"cmd", "stop"}}, 10000);
  auto deadline = Clock::now() + std::chrono::seconds(20);
  bool ended = false;
  while (Clock::now() < deadline) {
    // Polls every 10 ms for up to 20 seconds.
    if (waitpid(daemon_, nullptr, WNOHANG) == daemon_) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    // The daemon takes pcscd with it (pcscd dies with its parent).
    kill(daemon_, SIGKILL);
    waitpid(daemon_, nullptr, 0);
  }
  daemon_ = -1;
  // With RIG_KEEP_DIR set the folder stays for inspection.
  if (ownDir_ && !std::getenv("RIG_KEEP_DIR")) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  return ended || Failed(error, "the rig daemon did not stop in time and was killed");
}

std::string RigClient::SocketPath() const { return RigLayout(dir_).pcscdSocket; }

std::string RigClient::EnvLine() const { return rig::EnvLine(RigLayout(dir_)); }

json RigClient::Request(const json& request, int timeoutMs) {
  return ControlRequest(RigLayout(dir_).controlSocket, request, timeoutMs);
}

bool RigClient::Plug(const json& config, Plugged* out, std::string* error) {
  json reply = Request({{"cmd", "plug"}, {"config", config}});
  if (!Answer(reply, error)) return false;
  out->id = reply["id"].get<std::string>();
  out->reader = reply.value("reader", std::string());
  // The device's id is already in out even though this fails.
  if (out->reader.empty()) return Failed(error, "the rig's pcscd is not running");
  if (!WaitListed(out->reader, true, kListTimeoutMs))
    return Failed(error, "pcscd did not list " + out->reader + " in time");
  return true;
}

bool RigClient::Unplug(const std::string& id, std::string* error) {
  json state;
  // The reader name and attachment are read before the unplug; only a device that was attached
  // under a name is waited for to leave the list.
  if (!State(id, &state, error)) return false;
  std::string reader = state["bus"].value("reader", std::string());
  bool attached = state["bus"].value("attached", false);
  if (!Answer(Request({{"cmd", "unplug"}, {"id", id}}), error)) return false;
  if (attached && !reader.empty() && !WaitListed(reader, false, kListTimeoutMs))
    return Failed(error, "pcscd still lists " + reader);
  return true;
}

bool RigClient::Replug(const std::string& id, int delayMs, std::string* reader, std::string* error) {
  // pcscd handles the departure before the arrival, so once the new session
  // is attached the old reader is gone or lives on under another number.
  if (!Answer(Request({{"cmd", "replug"}, {"id", id}, {"delayMs", delayMs}}), error)) return false;
  // An empty mode accepts either mode; the wait covers the delay too, for example 500 ms gives
  // 10500 ms.
  return WaitReader(id, "", delayMs + kListTimeoutMs, reader, error);
}

bool RigClient::State(const std::string& id, json* state, std::string* error) {
  json reply = Request({{"cmd", "state"}, {"id", id}});
  if (!Answer(reply, error)) return false;
  *state = reply["state"];
  return true;
}

json RigClient::State(const std::string& id) {
  json state;
  // Any failure gives an empty object and the reason is dropped.
  return State(id, &state, nullptr) ? state : json::object();
}

bool RigClient::SetFaults(const std::string& id, const json& faults, std::string* error) {
  return Answer(Request({{"cmd", "fault"}, {"id", id}, {"faults", faults}}), error);
}

bool RigClient::SetCard(const std::string& id, bool present, std::string* error) {
  if (!Answer(Request({{"cmd", "card"}, {"id", id}, {"present", present}}), error)) return false;
  json state;
  if (!State(id, &state, error)) return false;
  std::string reader = state["bus"].value("reader", std::string());
  // A detached device, or one without a reader, has no card state to wait for.
  if (reader.empty() || !state["bus"].value("attached", false)) return true;
  auto deadline = Clock::now() + std::chrono::milliseconds(kListTimeoutMs);
  // Polls every 5 ms; an unknown state (-1) counts as not yet changed.
  while (CardState(reader) != (present ? 1 : 0)) {
    if (Clock::now() > deadline) return Failed(error, "pcscd did not report the card change in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool RigClient::SetEscape(const std::string& id, bool enabled, std::string* error) {
  return Answer(Request({{"cmd", "escape"}, {"id", id}, {"enabled", enabled}}), error);
}

bool RigClient::WaitReader(const std::string& id, const std::string& mode, int timeoutMs, std::string* reader,
                           std::string* error) {
  json request = {{"cmd", "wait"}, {"id", id}, {"timeoutMs", timeoutMs}};
  if (!mode.empty()) request["mode"] = mode;
  // Five seconds more than the daemon's own wait, so its timeout reply arrives before this request
  // gives up.
  json reply = Request(request, timeoutMs + 5000);
  if (!Answer(reply, error)) return false;
  *reader = reply["reader"].get<std::string>();
  if (!WaitListed(*reader, true, kListTimeoutMs)) return Failed(error, "pcscd did not list " + *reader + " in time");
  return true;
}

std::string RigClient::DriverFolder() const { return RigLayout(dir_).driversDir; }
std::string RigClient::DriverPlist() const { return RigLayout(dir_).plist; }

bool RigClient::SetDriverOptions(uint32_t options, std::string* error) {
  const std::string path = DriverPlist();
  std::string plist;
  {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    plist = text.str();
  }
  const std::string key = "<key>ifdDriverOptions</key>";
  const size_t at = plist.find(key);
  // npos carries through begin and end, so the single check below covers all three searches.
  const size_t begin = at == std::string::npos ? at : plist.find("<string>", at);
  const size_t end = begin == std::string::npos ? begin : plist.find("</string>", begin);
  if (end == std::string::npos) return Failed(error, path + " holds no ifdDriverOptions");
  char value[16];
  std::snprintf(value, sizeof value, "0x%04X", options);
  // Skips the 8 characters of "<string>"; for example, options 5 become "0x0005", and wider values
  // such as 0x12345 still fit in 16 bytes.
  plist.replace(begin + 8, end - begin - 8, value);
  {
    std::ofstream out(path, std::ios::trunc);
    out << plist;
    if (!out.flush()) return Failed(error, "cannot write " + path);
  }
  // pcscd rereads the changed plist only when restarted.
  return Restart(error);
}

bool RigClient::Restart(std::string* error) {
  json reply = Request({{"cmd", "restart"}});
  if (!Answer(reply, error)) return false;
  // "readers" maps each device id to its reader name; every one must be listed again.
  for (auto& [id, reader] : reply["readers"].items())
    if (!WaitListed(reader.get<std::string>(), true, kListTimeoutMs))
      return Failed(error, "pcscd did not list " + reader.get<std::string>() + " after the restart");
  return true;
}

std::vector<std::string> RigClient::ListReaders() {
  std::vector<std::string> names;
  SCARDCONTEXT ctx = 0;
  if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx) != SCARD_S_SUCCESS) return names;
  DWORD size = 0;
  // The first call, without a buffer, asks for the needed size, which counts the final terminating
  // NUL.
  if (SCardListReaders(ctx, nullptr, nullptr, &size) == SCARD_S_SUCCESS && size > 0) {
    std::string buf(size, '\0');
    if (SCardListReaders(ctx, nullptr, buf.data(), &size) == SCARD_S_SUCCESS) {
      // The buffer holds names separated by NULs and ends with an empty name, where the loop
      // stops.
      for (size_t at = 0; at < buf.size() && buf[at] != '\0';) {
        std::string name(buf.c_str() + at);
        at += name.size() + 1;
        names.push_back(name);
      }
    }
  }
  SCardReleaseContext(ctx);
  return names;
}

bool RigClient::WaitListed(const std::string& reader, bool listed, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto names = ListReaders();
    bool found = std::find(names.begin(), names.end(), reader) != names.end();
    // The list is checked before the deadline, so even a zero timeout gets one look.
    if (found == listed) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace rig
