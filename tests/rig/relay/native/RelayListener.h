// The relay's TCP side: listens on the loopback address only, serves every
// connection on a thread of its own, and stops cleanly: Stop() (also from a
// signal handler) ends the accept loop, cancels the waits in progress, closes
// the connections and joins their threads.
//
// A call that stays in pcsc-lite longer than the slow-call threshold (10 s;
// for SCardGetStatusChange: its own time-out plus the threshold, never for an
// INFINITE wait) is logged once while it is still running, and again when it
// returns, so a stalled Windows program shows which call it waits for.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "relay/native/RelayService.h"

namespace rig::relay {

class RelayListener {
public:
  RelayListener(RelayService& service, RelayService::LogFn log);
  ~RelayListener();
  RelayListener(const RelayListener&) = delete;
  RelayListener& operator=(const RelayListener&) = delete;

  // Binds 127.0.0.1:port (0: any free port). False with a message on failure.
  bool Listen(uint16_t port, std::string* error);
  uint16_t Port() const { return port_; }

  // Serves until Stop(). Returns true when every connection thread ended
  // within the grace time, false when some are stuck in a native call (the
  // caller then ends the process, which takes them along).
  bool Run();

  // Async-signal-safe: writes one byte to the wake pipe.
  void Stop();

  // How long a call may take before it is logged as slow; set before Run().
  void SetSlowCallThreshold(std::chrono::milliseconds threshold) { slowCall_ = threshold; }

private:
  struct Conn {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    // The call in progress (guarded by mutex_): when it started (-1: none),
    // its operation, when it counts as slow (-1: never), and whether it was
    // logged as slow.
    int64_t callStartMs = -1;
    int64_t callSlowAtMs = -1;
    uint16_t callOp = 0;
    uint32_t pid = 0;
    bool reportedSlow = false;
  };
  void Serve(Conn* conn);
  void Reap(bool all);
  void ReportSlowCalls();

  RelayService& service_;
  RelayService::LogFn log_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::chrono::milliseconds slowCall_{10000};

  std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Conn> conns_;
};

}  // namespace rig::relay
