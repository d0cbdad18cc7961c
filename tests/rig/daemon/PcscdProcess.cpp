#include "PcscdProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "BusWire.h"

namespace rig {
namespace {

constexpr const char* kPcscd = "/usr/sbin/pcscd";

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void ChildFail(const char* what) {
  const char* reason = std::strerror(errno);
  (void)!write(2, "rig: ", 5);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, ": ", 2);
  (void)!write(2, reason, std::strlen(reason));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace

PcscdProcess::PcscdProcess(RigLayout layout) : layout_(std::move(layout)), launcher_([this] { Launcher(); }) {}

PcscdProcess::~PcscdProcess() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(launchMu_);
    launchQuit_ = true;
  }
  launchCv_.notify_all();
  launcher_.join();
}

void PcscdProcess::Launcher() {
  std::unique_lock<std::mutex> lock(launchMu_);
  for (;;) {
    launchCv_.wait(lock, [this] { return launchQuit_ || launchJob_; });
    if (!launchJob_) return;
    launchJob_();
    launchJob_ = nullptr;
    launchCv_.notify_all();
  }
}

bool PcscdProcess::Start(std::string* error) {
  bool ok = false;
  std::unique_lock<std::mutex> lock(launchMu_);
  launchCv_.wait(lock, [this] { return !launchJob_; });
  bool done = false;
  launchJob_ = [&] {
    ok = StartOnLauncher(error);
    done = true;
  };
  launchCv_.notify_all();
  launchCv_.wait(lock, [&] { return done; });
  return ok;
}

bool PcscdProcess::StartOnLauncher(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (RunningLocked()) return true;
  int log = open(layout_.pcscdLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) {
    *error = "cannot open " + layout_.pcscdLog;
    return false;
  }
  unlink(layout_.pcscdSocket.c_str());

  // Everything the child needs, prepared before fork.
  std::string preload = "LD_PRELOAD=" + layout_.udevLib;
  std::string rigDir = "RIG_DIR=" + layout_.dir;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    // The client socket variable and pcsc-lite's name filters are for
    // clients; pcscd must use its own socket and plain reader names.
    if (var.rfind("LD_PRELOAD=", 0) == 0 || var.rfind("RIG_DIR=", 0) == 0 ||
        var.rfind("PCSCLITE_CSOCK_NAME=", 0) == 0 || var.rfind("PCSCLITE_FILTER_", 0) == 0)
      continue;
    env.push_back(var);
  }
  env.push_back(preload);
  env.push_back(rigDir);
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string conf = layout_.confDir;
  const char* argv[] = {"pcscd", "--foreground", "--debug", "--config", conf.c_str(), nullptr};
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid < 0) {
    close(log);
    *error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    // The daemon blocks the signals it waits for; pcscd gets them as usual.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // pcscd ends with the daemon, whatever way the daemon ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(0);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    setpgid(0, 0);
    if (unshare(CLONE_NEWNS) != 0) ChildFail("unshare(CLONE_NEWNS)");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ChildFail("make / private");
    // /run/pcscd usually does not exist; a private /run makes room for it
    // without touching the host's /run.
    if (mount("rig-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) ChildFail("mount /run");
    if (mkdir("/run/pcscd", 0755) != 0) ChildFail("mkdir /run/pcscd");
    if (mount(layout_.runDir.c_str(), "/run/pcscd", nullptr, MS_BIND, nullptr) != 0) ChildFail("bind /run/pcscd");
    if (mount(layout_.driversDir.c_str(), "/usr/lib/pcsc/drivers", nullptr, MS_BIND, nullptr) != 0)
      ChildFail("bind /usr/lib/pcsc/drivers");
    execve(kPcscd, const_cast<char* const*>(argv), envp.data());
    ChildFail("exec /usr/sbin/pcscd");
  }
  close(log);
  pid_ = pid;

  // Ready when the socket takes a connection (pcscd has scanned the bus by
  // the time it serves the first request on it).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!RunningLocked()) {
      *error = "pcscd ended at start (see " + layout_.pcscdLog + ")";
      return false;
    }
    int fd = wire::ConnectUnix(layout_.pcscdSocket);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  StopLocked();
  *error = "pcscd did not open its socket in time (see " + layout_.pcscdLog + ")";
  return false;
}

bool PcscdProcess::RunningLocked() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    pid_ = -1;
    return false;
  }
  return true;
}

void PcscdProcess::StopLocked() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void PcscdProcess::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  StopLocked();
}

bool PcscdProcess::Running() {
  std::lock_guard<std::mutex> lock(mu_);
  return RunningLocked();
}

pid_t PcscdProcess::Pid() {
  std::lock_guard<std::mutex> lock(mu_);
  return RunningLocked() ? pid_ : -1;
}

}  // namespace rig
