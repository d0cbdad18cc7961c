// The relay's calls: one request payload from a stand-in winscard.dll in,
// the native pcsc-lite call made, one response payload out, with Windows'
// values on the wire side (handles, status codes, protocols, card states).
// Sessions (one per Windows process) own their contexts and cards; the last
// connection of a session to close releases them.
//
// Thread safety: Handle is called from every connection's thread at once.
#pragma once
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

  RelayService(NativePcsc& pcsc, LogFn log, bool trace);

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

private:
  bool Dispatch(const Connection& c, uint16_t op, Reader& in, Writer* out);
  void Release(const HandleTable::Leftovers& left);

  // Looks up a handle of the connection's session (the call then answers
  // SCARD_E_INVALID_HANDLE when there is none).
  bool Context(const Connection& c, uint32_t value, NativeHandle* native);
  bool Card(const Connection& c, uint32_t value, NativeHandle* native);

  NativePcsc& pcsc_;
  LogFn log_;
  bool trace_;
  HandleTable handles_;
  std::mutex sessionsMutex_;
  std::map<uint64_t, int> sessions_;  // session -> open connections
};

}  // namespace rig::relay
