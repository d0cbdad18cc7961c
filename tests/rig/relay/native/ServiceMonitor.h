// The relay's own watch on pcscd for the Windows service (RelayService):
// a pcsc-lite context of its own that waits on the "\\?PnP?\Notification"
// reader for changes of the reader list, lists the readers after each change
// and tells the service what it saw. When its context breaks (pcscd ended or
// restarted) it tells the service so and establishes a new one as soon as
// pcscd takes connections again.
//
// A device that re-enumerates (detach into DFU mode, the return in normal
// mode) leaves the bus some hundred milliseconds before it comes back. pcscd
// wakes every waiting client when it removes the reader, and the wait passes
// the reader count it last saw (in the upper 16 bits of the current state),
// so a change between a listing and the next wait is not lost; a wake by a
// change that leaves no reader counts as the last reader gone even when the
// monitor never listed the reader that came and went.
//
// Thread safety: Start and Stop from one thread; the monitor runs on its own.
#pragma once
#include <atomic>
#include <mutex>
#include <thread>

#include "relay/native/NativePcsc.h"
#include "relay/native/RelayService.h"

namespace rig::relay {

class ServiceMonitor {
public:
  ServiceMonitor(NativePcsc& pcsc, RelayService& service, RelayService::LogFn log);
  ~ServiceMonitor();
  ServiceMonitor(const ServiceMonitor&) = delete;
  ServiceMonitor& operator=(const ServiceMonitor&) = delete;

  void Start();
  void Stop();

private:
  void Run();
  void Poke();
  // Lists the readers; false when the context no longer works. Each change of
  // the names is logged ("readers listed: A|B", "readers listed: none").
  bool Look(NativeHandle ctx, size_t* count);

  NativePcsc& pcsc_;
  RelayService& service_;
  RelayService::LogFn log_;
  std::mutex mu_;
  NativeHandle context_ = 0;  // 0: none
  Bytes listed_;              // the names of the last look, logged when they change
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace rig::relay
