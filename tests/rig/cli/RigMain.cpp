// rig: runs the simulated reader rig by hand or from scripts.
//
//   rig [--dir D] start                  start the rig (daemon + private pcscd)
//   rig [--dir D] stop                   stop it; nothing stays running
//   rig [--dir D] restart                stop pcscd and start it again (devices stay)
//   rig [--dir D] env                    PCSCLITE_CSOCK_NAME=... for clients
//   rig [--dir D] plug FILE.json|-       plug a device, print its id
//   rig [--dir D] unplug ID
//   rig [--dir D] replug ID [MS]        pull it and plug it in again (state kept)
//   rig [--dir D] state ID               the device's state as JSON
//   rig [--dir D] fault ID JSON          replace the device's faults
//   rig [--dir D] card ID on|off
//   rig [--dir D] escape ID on|off       escapes under the generic CCID driver
//   rig [--dir D] wait ID [normal|dfu]   wait until pcscd serves the device (in that mode)
//   rig [--dir D] list
//
// The rig folder is --dir, else $RIG_DIR, else /tmp/rig.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlClient.h"
#include "Daemon.h"
#include "RigLayout.h"

using nlohmann::json;

namespace {

int Usage() {
  std::cerr << "usage: rig [--dir D] start|stop|restart|env|list\n"
               "       rig [--dir D] plug FILE.json|-\n"
               "       rig [--dir D] unplug|state ID\n"
               "       rig [--dir D] replug ID [MS]\n"
               "       rig [--dir D] fault ID JSON\n"
               "       rig [--dir D] card|escape ID on|off\n"
               "       rig [--dir D] wait ID [normal|dfu] [--timeout MS]\n";
  return 2;
}

int Fail(const std::string& text) {
  std::cerr << "rig: " << text << "\n";
  return 1;
}

// Sends a request; prints the error and returns false when it failed.
bool Ask(const rig::RigLayout& layout, const json& request, json* reply, int timeoutMs = 60000) {
  *reply = rig::ControlRequest(layout.controlSocket, request, timeoutMs);
  if (reply->value("ok", false)) return true;
  std::cerr << "rig: " << reply->value("error", std::string("failed")) << "\n";
  return false;
}

bool ProcessGone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

std::string AbsoluteDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  auto abs = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  return abs.empty() ? dir : abs.string();
}

int Start(const std::string& dir) {
  rig::RigLayout layout(AbsoluteDir(dir));
  int ready[2];
  if (pipe(ready) != 0) return Fail("pipe failed");
  pid_t pid = fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // The daemon: its own session, its output in the rig folder.
    close(ready[0]);
    setsid();
    int log = open(layout.daemonLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    std::string fd = std::to_string(ready[1]);
    execl("/proc/self/exe", "rig", "daemon", "--dir", layout.dir.c_str(), "--ready-fd", fd.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string answer;
  char buf[512];
  ssize_t n;
  while (answer.find('\n') == std::string::npos && (n = read(ready[0], buf, sizeof buf)) > 0)
    answer.append(buf, static_cast<size_t>(n));
  close(ready[0]);
  while (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (answer != "ok") {
    waitpid(pid, nullptr, WNOHANG);
    return Fail(answer.empty() ? "the rig daemon did not start (see " + layout.daemonLog + ")" : answer);
  }
  std::cout << rig::EnvLine(layout) << "\n";
  return 0;
}

int Stop(const rig::RigLayout& layout) {
  json ping = rig::ControlRequest(layout.controlSocket, {{"cmd", "ping"}}, 5000);
  if (!ping.value("ok", false)) return Fail("no rig running in " + layout.dir);
  int pid = ping.value("daemonPid", 0);
  json reply;
  if (!Ask(layout, {{"cmd", "stop"}}, &reply)) return 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (pid > 0 && !ProcessGone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return Fail("the rig daemon did not end in time");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

bool ReadJsonArg(const std::string& arg, json* out) {
  std::string text;
  if (arg == "-") {
    std::stringstream buf;
    buf << std::cin.rdbuf();
    text = buf.str();
  } else {
    std::ifstream in(arg);
    if (!in) {
      std::cerr << "rig: cannot read " << arg << "\n";
      return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  *out = json::parse(text, nullptr, false);
  if (out->is_discarded()) {
    std::cerr << "rig: " << arg << " is not JSON\n";
    return false;
  }
  return true;
}

bool OnOff(const std::string& text, bool* value) {
  if (text == "on") *value = true;
  else if (text == "off") *value = false;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string dir = rig::DefaultRigDir();
  rig::DaemonOptions daemon;
  int timeoutMs = 60000;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dir" && i + 1 < argc) {
      dir = argv[++i];
    } else if (a == "--owner" && i + 1 < argc) {
      daemon.ownerPid = std::atoi(argv[++i]);
    } else if (a == "--ready-fd" && i + 1 < argc) {
      daemon.readyFd = std::atoi(argv[++i]);
    } else if (a == "--timeout" && i + 1 < argc) {
      timeoutMs = std::atoi(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return Usage();
  const std::string cmd = args[0];

  if (cmd == "daemon") {
    daemon.dir = AbsoluteDir(dir);
    daemon.udevLib = RIG_UDEV_LIB;
    daemon.ifdLib = RIG_IFD_LIB;
    daemon.plist = RIG_IFD_PLIST;
    return rig::RunDaemon(daemon);
  }
  if (cmd == "start") return Start(dir);

  rig::RigLayout layout(AbsoluteDir(dir));
  json reply;
  if (cmd == "stop") return Stop(layout);
  if (cmd == "env" && args.size() == 1) {
    std::cout << rig::EnvLine(layout) << "\n";
    return 0;
  }
  if (cmd == "restart" && args.size() == 1) {
    if (!Ask(layout, {{"cmd", "restart"}}, &reply)) return 1;
    std::cout << reply["readers"].dump(2) << "\n";
    return 0;
  }
  if (cmd == "list" && args.size() == 1) {
    if (!Ask(layout, {{"cmd", "list"}}, &reply)) return 1;
    std::cout << reply["devices"].dump(2) << "\n";
    return 0;
  }
  if (cmd == "plug" && args.size() == 2) {
    json config;
    if (!ReadJsonArg(args[1], &config)) return 1;
    if (!Ask(layout, {{"cmd", "plug"}, {"config", config}}, &reply)) {
      if (reply.contains("id")) std::cerr << "rig: the device stays plugged as " << reply["id"].get<std::string>() << "\n";
      return 1;
    }
    std::cout << reply["id"].get<std::string>() << "\n";
    if (reply.contains("reader")) std::cerr << "reader: " << reply["reader"].get<std::string>() << "\n";
    return 0;
  }
  if ((cmd == "unplug" || cmd == "state") && args.size() == 2) {
    if (!Ask(layout, {{"cmd", cmd}, {"id", args[1]}}, &reply)) return 1;
    if (cmd == "state") std::cout << reply["state"].dump(2) << "\n";
    return 0;
  }
  if (cmd == "replug" && (args.size() == 2 || args.size() == 3)) {
    json request = {{"cmd", "replug"}, {"id", args[1]}};
    if (args.size() == 3) request["delayMs"] = std::atoi(args[2].c_str());
    return Ask(layout, request, &reply) ? 0 : 1;
  }
  if (cmd == "fault" && args.size() == 3) {
    json faults = json::parse(args[2], nullptr, false);
    if (faults.is_discarded()) return Fail("the faults are not JSON: " + args[2]);
    return Ask(layout, {{"cmd", "fault"}, {"id", args[1]}, {"faults", faults}}, &reply) ? 0 : 1;
  }
  if ((cmd == "card" || cmd == "escape") && args.size() == 3) {
    bool on = false;
    if (!OnOff(args[2], &on)) return Usage();
    const char* key = cmd == "card" ? "present" : "enabled";
    return Ask(layout, {{"cmd", cmd}, {"id", args[1]}, {key, on}}, &reply) ? 0 : 1;
  }
  if (cmd == "wait" && (args.size() == 2 || args.size() == 3)) {
    json request = {{"cmd", "wait"}, {"id", args[1]}, {"timeoutMs", timeoutMs}};
    if (args.size() == 3) request["mode"] = args[2];
    if (!Ask(layout, request, &reply, timeoutMs + 5000)) return 1;
    std::cout << reply["reader"].get<std::string>() << "\n";
    return 0;
  }
  return Usage();
}
