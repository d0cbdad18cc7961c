// The relay's calls: one request payload from a stand-in winscard.dll in,
// the native pcsc-lite call made, one response payload out, with Windows'
// values on the wire side (handles, status codes, protocols, card states).
// Sessions (one per Windows process) own their contexts and cards; the last
// connection of a session to close releases them.
//
// The Windows service (on unless the relay runs raw): since Windows 8 the
// smart-card service stops by itself when the last reader is removed and
// starts again when one arrives; a restart of the service ends it too. After
// such a stop every context made before it, and every card connected through
// one, answers SCARD_E_SERVICE_STOPPED to every call (SCardReleaseContext
// still frees the context), while a context made afterwards works. The relay
// counts service runs in epochs: a stop (the last reader gone, pcscd gone)
// starts a new epoch. The ServiceMonitor reports what it sees of pcscd through
// ReadersSeen, PcscdLost and PcscdBack; a call whose answer may mean that the
// service has stopped asks the monitor to look at once (SyncWithMonitor)
// before it answers. Windows sets the event SCardAccessStartedEvent hands
// out while the service runs; the stand-in follows Started() (ServiceState).
//
// Thread safety: Handle is called from every connection's thread at once.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "relay/native/HandleTable.h"
#include "relay/native/NativePcsc.h"
#include "relay/RelayWire.h"

namespace rig::relay {

class RelayService {
public:
  using LogFn = std::function<void(const std::string&)>;

  // What the service knows of one connection; kept by the connection's thread.
  struct Connection {
    bool greeted = false;
    uint64_t session = 0;
    uint32_t pid = 0;
    uint32_t bits = 0;
  };

  enum class ServiceMode { Windows, Raw };

  RelayService(NativePcsc& pcsc, LogFn log, bool trace, ServiceMode mode = ServiceMode::Windows);

  // Answers one request. Returns false when the peer broke the protocol
  // (no Hello first, unknown operation, malformed fields): the caller closes
  // the connection without an answer.
  bool Handle(Connection& c, const Bytes& request, Bytes* response);
  // The connection has ended; releases its session when it was the last one.
  void Closed(Connection& c);
  // Shutdown: ends every wait in progress (SCardCancel on every context).
  void CancelAll();
  // Shutdown: disconnects every card and releases every context.
  void ReleaseAll();

  const HandleTable& Handles() const { return handles_; }

  // --- what the service monitor reports (Windows mode; ignored when raw) ---
  // The monitor has listed `count` readers; `changed`: it was woken by a
  // change of the reader list (so a reader was there when its wait began).
  // The last reader gone stops the service.
  void ReadersSeen(size_t count, bool changed);
  // pcscd has gone (the monitor's context broke): the service stops.
  void PcscdLost();
  // The monitor has a context with pcscd again.
  void PcscdBack();
  // The monitor's way to look at once (ends its wait); null: no monitor.
  void SetMonitorPoke(std::function<void()> poke);
  uint64_t Epoch();

  // Whether the service counts as started (what SCardAccessStartedEvent's
  // event shows): a reader has been seen since the last stop, or (unless new
  // contexts are refused) a context was made since, since an API call keeps
  // the service running. Raw: always.
  bool Started();
  // Waits up to timeoutMs (at most 1 s) for Started() to differ from known;
  // returns Started() then.
  bool WaitStarted(bool known, uint32_t timeoutMs);
  // While the service is stopped, SCardEstablishContext answers
  // SCARD_E_NO_SERVICE (off by default: a new context works).
  void SetRefuseContextsWhileStopped(bool refuse);

private:
  bool Dispatch(const Connection& c, uint16_t op, Reader& in, Writer* out);
  void Release(const HandleTable::Leftovers& left);

  // Looks up a live handle of the connection's session. False with *status
  // SCARD_E_INVALID_HANDLE when there is none, SCARD_E_SERVICE_STOPPED when
  // it belongs to an earlier service run. *epoch: the handle's epoch.
  bool Context(const Connection& c, uint32_t value, NativeHandle* native, uint32_t* status, uint64_t* epoch);
  bool Card(const Connection& c, uint32_t value, NativeHandle* native, uint32_t* status, uint64_t* epoch);
  // The Windows status of a native call made with a handle of `epoch`:
  // SCARD_E_SERVICE_STOPPED when the service stopped meanwhile. `mayMeanStop`:
  // the answer may be the first sign of a stop; the monitor looks first.
  uint32_t Answer(uint64_t epoch, long native, bool mayMeanStop = false);
  bool Stale(uint64_t epoch);
  void SyncWithMonitor(uint64_t epoch);
  void StopService(const std::string& why);  // svcMu_ held
  void CancelStale();                         // svcMu_ not held

  NativePcsc& pcsc_;
  LogFn log_;
  bool trace_;
  HandleTable handles_;
  std::mutex sessionsMutex_;
  std::map<uint64_t, int> sessions_;  // session -> open connections

  const bool windows_;
  std::mutex svcMu_;
  std::condition_variable svcChanged_;
  uint64_t epoch_ = 1;
  bool running_ = false;   // a reader has been seen in this epoch
  bool started_ = false;   // Started(): a reader or (not refusing) a context in this epoch
  bool refuseWhileStopped_ = false;
  bool lost_ = false;      // pcscd has gone and not yet come back
  uint64_t checks_ = 0;    // the monitor's completed looks
  std::function<void()> poke_;
};

}  // namespace rig::relay
