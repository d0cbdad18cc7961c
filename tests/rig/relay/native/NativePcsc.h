// The native PC/SC calls the relay makes, in pcsc-lite's own values
// (status codes, protocol masks, card-state bits). PcscLite() makes them
// through libpcsclite; tests put a scripted double in its place.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "relay/native/HandleTable.h"
#include "relay/RelayWire.h"

namespace rig::relay {

struct NativeReaderState {
  std::string reader;
  unsigned long currentState = 0;
  unsigned long eventState = 0;  // out
  Bytes atr;                     // out
};

class NativePcsc {
public:
  virtual ~NativePcsc() = default;
  virtual long EstablishContext(unsigned long scope, NativeHandle* context) = 0;
  virtual long ReleaseContext(NativeHandle context) = 0;
  virtual long IsValidContext(NativeHandle context) = 0;
  virtual long Cancel(NativeHandle context) = 0;
  // groups: null for all readers. names: the multi-string, final NULs included.
  virtual long ListReaders(NativeHandle context, const Bytes* groups, Bytes* names) = 0;
  virtual long ListReaderGroups(NativeHandle context, Bytes* groups) = 0;
  virtual long GetStatusChange(NativeHandle context, unsigned long timeoutMs,
                               std::vector<NativeReaderState>* states) = 0;
  virtual long Connect(NativeHandle context, const std::string& reader, unsigned long share,
                       unsigned long protocols, NativeHandle* card, unsigned long* active) = 0;
  virtual long Reconnect(NativeHandle card, unsigned long share, unsigned long protocols,
                         unsigned long initialization, unsigned long* active) = 0;
  virtual long Disconnect(NativeHandle card, unsigned long disposition) = 0;
  virtual long BeginTransaction(NativeHandle card) = 0;
  virtual long EndTransaction(NativeHandle card, unsigned long disposition) = 0;
  virtual long Status(NativeHandle card, Bytes* names, unsigned long* state,
                      unsigned long* protocol, Bytes* atr) = 0;
  // length: bytes received, or the size wanted when the buffer was too small.
  virtual long Transmit(NativeHandle card, unsigned long protocol, const Bytes& command,
                        size_t capacity, Bytes* response, unsigned long* length) = 0;
  virtual long Control(NativeHandle card, unsigned long code, const Bytes& input, size_t capacity,
                       Bytes* output, unsigned long* length) = 0;
  // mode LengthOnly: no buffer (only *length); Allocate: pcsc-lite allocates.
  virtual long GetAttrib(NativeHandle card, unsigned long attribute, AttribMode mode,
                         size_t capacity, Bytes* value, unsigned long* length) = 0;
  virtual long SetAttrib(NativeHandle card, unsigned long attribute, const Bytes& value) = 0;
};

std::unique_ptr<NativePcsc> PcscLite();

}  // namespace rig::relay
