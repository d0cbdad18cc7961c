#include "relay/native/CodeMap.h"

#include <PCSC/pcsclite.h>

#include "relay/RelayWire.h"

namespace rig::relay {

uint32_t StatusToWindows(long native) {
  const auto code = static_cast<uint32_t>(native);
  if (code == static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE)) return win::kUnsupportedFeature;
  return code;
}

uint32_t ProtocolToWindows(unsigned long native) {
  uint32_t windows = static_cast<uint32_t>(native & ~static_cast<unsigned long>(SCARD_PROTOCOL_RAW));
  if (native & SCARD_PROTOCOL_RAW) windows |= win::kProtocolRaw;
  return windows;
}

unsigned long ProtocolFromWindows(uint32_t windows) {
  unsigned long native = windows & ~(win::kProtocolRaw | win::kProtocolDefault);
  if (windows & win::kProtocolRaw) native |= SCARD_PROTOCOL_RAW;
  if (windows & win::kProtocolDefault) native |= SCARD_PROTOCOL_ANY;
  return native;
}

uint32_t CardStateToWindows(unsigned long native) {
  static const struct {
    unsigned long bit;
    uint32_t windows;
  } order[] = {
      {SCARD_SPECIFIC, win::kSpecific}, {SCARD_NEGOTIABLE, win::kNegotiable},
      {SCARD_POWERED, win::kPowered},   {SCARD_SWALLOWED, win::kSwallowed},
      {SCARD_PRESENT, win::kPresent},   {SCARD_ABSENT, win::kAbsent},
  };
  for (const auto& o : order)
    if (native & o.bit) return o.windows;
  return win::kUnknown;
}

}  // namespace rig::relay
