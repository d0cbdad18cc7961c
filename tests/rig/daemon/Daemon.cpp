#include "Daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Bus.h"
#include "BusServer.h"
#include "BusWire.h"
#include "ControlClient.h"
#include "Listener.h"
#include "PcscdProcess.h"
#include "ReaderTable.h"
#include "RigLayout.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace rig {
namespace {

constexpr int kAttachTimeoutMs = 10000;

void Log(const std::string& text) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now));
  std::fprintf(stderr, "%s rigd: %s\n", stamp, text.c_str());
  std::fflush(stderr);
}

bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 2 >= line.size()) return false;
  char state = line[paren + 2];
  return state != 'Z' && state != 'X';
}

bool CopyFile(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *error = "cannot copy " + from + " to " + to + ": " + ec.message();
    return false;
  }
  return true;
}

void EmptyFolder(const std::string& dir) {
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

// Creates the rig folder's layout and copies the pcscd side into it.
bool PrepareFolder(const RigLayout& L, const DaemonOptions& o, std::string* error) {
  std::error_code ec;
  for (const auto& d : {L.dir, L.busDir, L.runDir, L.bundleDir + "/Contents/Linux", L.libDir, L.confDir,
                        L.devicesDir}) {
    fs::create_directories(d, ec);
    if (ec) {
      *error = "cannot create " + d + ": " + ec.message();
      return false;
    }
  }
  for (const auto& s : {L.pcscdSocket, L.controlSocket, L.busSocket}) {
    if (s.size() >= 108) {
      *error = "the rig folder's path is too long for a socket: " + s;
      return false;
    }
  }
  // A fresh rig has no devices.
  EmptyFolder(L.busDir);
  EmptyFolder(L.devicesDir);
  EmptyFolder(L.runDir);
  if (!CopyFile(o.udevLib, L.udevLib, error) || !CopyFile(o.ifdLib, L.driverLib, error) ||
      !CopyFile(o.plist, L.plist, error))
    return false;
  struct stat st{};
  if (lstat(L.udevFifo.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) unlink(L.udevFifo.c_str());
  if (lstat(L.udevFifo.c_str(), &st) != 0 && mkfifo(L.udevFifo.c_str(), 0600) != 0) {
    *error = "cannot create " + L.udevFifo + ": " + std::strerror(errno);
    return false;
  }
  std::ofstream(L.pcscdLog, std::ios::trunc);
  std::ofstream(L.pidFile, std::ios::trunc) << getpid() << "\n";
  return true;
}

class Daemon {
public:
  Daemon(const DaemonOptions& o, RigLayout layout, ReaderTable table)
      : options_(o), layout_(layout), bus_(layout, std::move(table)), pcscd_(layout) {}

  int Run() {
    std::string error;
    if (!busListener_.Start(layout_.busSocket, [this](int fd) { ServeBusConnection(bus_, fd); }, &error) ||
        !controlListener_.Start(layout_.controlSocket, [this](int fd) { ServeControl(fd); }, &error)) {
      Ready("error: " + error);
      return 1;
    }
    if (!pcscd_.Start(&error)) {
      Ready("error: " + error);
      Shutdown();
      return 1;
    }
    Log("pcscd running as pid " + std::to_string(pcscd_.Pid()) + ", clients use " + EnvLine(layout_));
    Ready("ok");

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR2);
    bool pcscdWasRunning = true;
    while (!stop_) {
      timespec slice{0, 200 * 1000 * 1000};
      int sig = sigtimedwait(&signals, nullptr, &slice);
      if (sig == SIGUSR2) continue;  // a stop request from the command socket
      if (sig > 0) {
        Log("signal " + std::to_string(sig) + ", stopping");
        break;
      }
      if (options_.ownerPid > 0 && !ProcessAlive(options_.ownerPid)) {
        Log("owner process " + std::to_string(options_.ownerPid) + " has ended, stopping");
        break;
      }
      bool running = !restarting_ && pcscd_.Running();
      if (pcscdWasRunning && !running && !restarting_) Log("pcscd has ended (see " + layout_.pcscdLog + ")");
      pcscdWasRunning = running || restarting_;
    }
    Shutdown();
    Log("stopped");
    return 0;
  }

private:
  void Ready(const std::string& text) {
    if (options_.readyFd < 0) return;
    std::string line = text + "\n";
    (void)!write(options_.readyFd, line.data(), line.size());
    close(options_.readyFd);
    options_.readyFd = -1;
  }

  void Shutdown() {
    // pcscd first: it closes its channels and stops asking the bus.
    pcscd_.Stop();
    bus_.Shutdown();
    controlListener_.Stop();
    busListener_.Stop();
    EmptyFolder(layout_.busDir);
    EmptyFolder(layout_.runDir);
    unlink(layout_.pidFile.c_str());
  }

  void ServeControl(int fd) {
    std::string text;
    char buf[4096];
    while (text.find('\n') == std::string::npos && text.size() < (1u << 20)) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.append(buf, static_cast<size_t>(n));
    }
    json request = json::parse(text.substr(0, text.find('\n')), nullptr, false);
    json reply;
    if (request.is_discarded() || !request.is_object() || !request.contains("cmd") || !request["cmd"].is_string())
      reply = {{"ok", false}, {"error", "a request is a JSON object with \"cmd\""}};
    else
      reply = Handle(request);
    std::string line = reply.dump() + "\n";
    wire::SendAll(fd, line.data(), line.size());
    if (reply.value("stopping", false)) {
      stop_ = true;
      kill(getpid(), SIGUSR2);  // wakes the main loop at once
    }
  }

  static json Fail(const std::string& error) { return {{"ok", false}, {"error", error}}; }

  static bool GetId(const json& r, std::string* id) {
    if (!r.contains("id") || !r["id"].is_string()) return false;
    *id = r["id"].get<std::string>();
    return true;
  }

  static bool GetFlag(const json& r, const char* key, bool* value) {
    if (!r.contains(key)) return false;
    const json& v = r[key];
    if (v.is_boolean()) {
      *value = v.get<bool>();
      return true;
    }
    if (v.is_string() && (v == "on" || v == "off")) {
      *value = v == "on";
      return true;
    }
    return false;
  }

  json Handle(const json& r) {
    const std::string cmd = r["cmd"].get<std::string>();
    std::string id, error;
    if (cmd == "ping") {
      return {{"ok", true},          {"dir", layout_.dir},    {"daemonPid", getpid()},
              {"pcscdPid", pcscd_.Pid()}, {"pcscd", pcscd_.Running()}, {"socket", layout_.pcscdSocket}};
    }
    if (cmd == "env") return {{"ok", true}, {"env", EnvLine(layout_)}, {"socket", layout_.pcscdSocket}};
    if (cmd == "list") return {{"ok", true}, {"devices", bus_.List()}};
    if (cmd == "stop") return {{"ok", true}, {"stopping", true}};
    if (cmd == "plug") {
      if (!r.contains("config")) return Fail("plug needs \"config\"");
      if (!bus_.Plug(r["config"], &id, &error)) return Fail(error);
      json reply = {{"ok", true}, {"id", id}};
      if (r.value("wait", true) && pcscd_.Running()) {
        std::string reader;
        if (!bus_.WaitAttached(id, Mode::Gone, r.value("timeoutMs", kAttachTimeoutMs), &reader, &error)) {
          reply["ok"] = false;
          reply["error"] = error;
          return reply;
        }
        reply["reader"] = reader;
      }
      return reply;
    }
    if (cmd == "wait") {
      if (!GetId(r, &id)) return Fail("wait needs \"id\"");
      Mode mode = Mode::Gone;
      std::string m = r.value("mode", "");
      if (m == "normal")
        mode = Mode::Normal;
      else if (m == "dfu")
        mode = Mode::Dfu;
      else if (!m.empty())
        return Fail("mode is \"normal\" or \"dfu\"");
      std::string reader;
      if (!bus_.WaitAttached(id, mode, r.value("timeoutMs", kAttachTimeoutMs), &reader, &error)) return Fail(error);
      return {{"ok", true}, {"id", id}, {"reader", reader}};
    }
    if (cmd == "unplug") {
      if (!GetId(r, &id)) return Fail("unplug needs \"id\"");
      if (!bus_.Unplug(id, &error)) return Fail(error);
      return {{"ok", true}};
    }
    if (cmd == "replug") {
      if (!GetId(r, &id)) return Fail("replug needs \"id\"");
      if (!bus_.Replug(id, r.value("delayMs", 300), &error)) return Fail(error);
      return {{"ok", true}};
    }
    if (cmd == "state") {
      if (!GetId(r, &id)) return Fail("state needs \"id\"");
      json state;
      if (!bus_.State(id, &state, &error)) return Fail(error);
      return {{"ok", true}, {"state", state}};
    }
    if (cmd == "fault") {
      if (!GetId(r, &id) || !r.contains("faults")) return Fail("fault needs \"id\" and \"faults\"");
      if (!bus_.SetFaults(id, r["faults"], &error)) return Fail(error);
      return {{"ok", true}};
    }
    if (cmd == "card") {
      bool on = false;
      if (!GetId(r, &id) || !GetFlag(r, "present", &on)) return Fail("card needs \"id\" and \"present\"");
      if (!bus_.SetCard(id, on, &error)) return Fail(error);
      return {{"ok", true}};
    }
    if (cmd == "escape") {
      bool on = false;
      if (!GetId(r, &id) || !GetFlag(r, "enabled", &on)) return Fail("escape needs \"id\" and \"enabled\"");
      if (!bus_.SetEscape(id, on, &error)) return Fail(error);
      return {{"ok", true}};
    }
    if (cmd == "restart") return Restart();
    return Fail("unknown command " + cmd);
  }

  // pcscd stopped and started again; the devices stay on the bus and pcscd
  // finds them when it scans.
  json Restart() {
    std::lock_guard<std::mutex> lock(restartMu_);
    restarting_ = true;
    Log("restarting pcscd");
    pcscd_.Stop();
    std::string error;
    bool ok = pcscd_.Start(&error);
    restarting_ = false;
    if (!ok) return Fail(error);
    json readers = json::object();
    for (auto& d : bus_.List()) {
      if (!d["present"].get<bool>()) continue;
      std::string reader;
      std::string id = d["id"].get<std::string>();
      if (bus_.WaitAttached(id, Mode::Gone, kAttachTimeoutMs, &reader, &error)) readers[id] = reader;
    }
    Log("pcscd running as pid " + std::to_string(pcscd_.Pid()));
    return {{"ok", true}, {"readers", readers}, {"pcscdPid", pcscd_.Pid()}};
  }

  DaemonOptions options_;
  const RigLayout layout_;
  Bus bus_;
  PcscdProcess pcscd_;
  Listener busListener_;
  Listener controlListener_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> restarting_{false};
  std::mutex restartMu_;
};

}  // namespace

int RunDaemon(const DaemonOptions& options) {
  RigLayout layout(options.dir);
  // The ready pipe is for the process that started the daemon, not for pcscd.
  if (options.readyFd >= 0) fcntl(options.readyFd, F_SETFD, FD_CLOEXEC);
  auto fail = [&](const std::string& error) {
    if (options.readyFd >= 0) {
      std::string line = "error: " + error + "\n";
      (void)!write(options.readyFd, line.data(), line.size());
      close(options.readyFd);
    }
    Log(error);
    return 1;
  };
  if (geteuid() != 0) return fail("the rig needs root (it mounts folders into pcscd's own mount namespace)");
  json ping = ControlRequest(layout.controlSocket, {{"cmd", "ping"}}, 2000);
  if (ping.value("ok", false)) return fail("a rig is already running in " + layout.dir);

  // The signals the main loop waits for are blocked in every thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string error;
  if (!PrepareFolder(layout, options, &error)) return fail(error);
  ReaderTable table;
  if (!ReaderTable::Load(layout.plist, &table, &error)) return fail(error);
  Log("rig folder " + layout.dir);
  Daemon daemon(options, layout, std::move(table));
  return daemon.Run();
}

}  // namespace rig
