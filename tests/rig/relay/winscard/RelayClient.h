// The stand-in winscard.dll's line to the native relay: loopback TCP to
// 127.0.0.1:$RIG_RELAY_PORT (default 35963). A process normally holds one
// connection; a call made while another thread's call is in progress (say
// SCardCancel during an SCardGetStatusChange) gets a further connection of the
// same session, and keeps it for later calls.
#pragma once
#include <cstdint>
#include <mutex>
#include <vector>

#include "relay/RelayWire.h"

namespace rig::relay {

class RelayClient {
public:
  static RelayClient& Instance();

  // Sends one request and waits for its answer. Returns SCARD_S_SUCCESS with
  // the answer's payload, SCARD_E_NO_SERVICE when the relay cannot be reached,
  // or SCARD_E_SERVICE_STOPPED when the connection broke during the call
  // (the relay ended; handles made before are gone, as after a service restart).
  uint32_t Call(const Writer& request, Bytes* answer);

  // Closes every idle connection (the DLL is being unloaded).
  void CloseAll();

private:
  RelayClient();
  using Socket = uintptr_t;
  uint32_t Open(Socket* s);

  std::mutex mutex_;
  std::vector<Socket> idle_;
  uint64_t session_;
  bool started_ = false;
};

}  // namespace rig::relay
