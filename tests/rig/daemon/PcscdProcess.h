// The rig's own pcscd: started as a child of the rig daemon in a private
// mount namespace where rig folders are mounted over /run/pcscd and
// /usr/lib/pcsc/drivers, with the fake libudev preloaded. It never meets a
// system pcscd, and clients reach it through PCSCLITE_CSOCK_NAME.
#pragma once
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "RigLayout.h"

namespace rig {

// pcscd is started with a parent-death signal, which the kernel ties to the
// thread that forked it; all starts therefore happen on one thread that
// lives as long as this object.
class PcscdProcess {
public:
  explicit PcscdProcess(RigLayout layout);
  ~PcscdProcess();

  // Starts pcscd and waits until its socket takes connections.
  bool Start(std::string* error);
  // SIGTERM, and SIGKILL when it has not ended after a few seconds.
  void Stop();
  bool Running();
  pid_t Pid();

private:
  bool StartOnLauncher(std::string* error);
  bool RunningLocked();
  void StopLocked();
  void Launcher();

  const RigLayout layout_;
  std::mutex mu_;
  pid_t pid_ = -1;

  std::mutex launchMu_;
  std::condition_variable launchCv_;
  std::function<void()> launchJob_;
  bool launchQuit_ = false;
  std::thread launcher_;
};

}  // namespace rig
