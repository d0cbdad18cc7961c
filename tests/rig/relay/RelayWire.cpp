#include "relay/RelayWire.h"

namespace rig::relay {

const char* OpName(uint16_t op) {
  static const char* const names[] = {
      "?",       "Hello",     "EstablishContext", "ReleaseContext",   "IsValidContext",
      "Cancel",  "ListReaders", "ListReaderGroups", "GetStatusChange", "Connect",
      "Reconnect", "Disconnect", "BeginTransaction", "EndTransaction", "Status",
      "Transmit", "Control",   "GetAttrib",        "SetAttrib",        "ServiceState",
  };
  static_assert(sizeof(names) / sizeof(names[0]) == kLastOp + 1);
  return op <= kLastOp ? names[op] : "?";
}

Writer& Writer::U8(uint8_t v) {
  buf_.push_back(v);
  return *this;
}

Writer& Writer::U16(uint16_t v) {
  buf_.push_back(static_cast<uint8_t>(v));
  buf_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

Writer& Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::U64(uint64_t v) {
  for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

Writer& Writer::Blob(const uint8_t* data, size_t size) {
  U32(static_cast<uint32_t>(size));
  if (size) buf_.insert(buf_.end(), data, data + size);
  return *this;
}

Bytes Writer::Frame() const { return FramePayload(buf_); }

Bytes FramePayload(const Bytes& payload) {
  Bytes frame;
  frame.reserve(4 + payload.size());
  const auto n = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

bool Reader::Take(size_t count, const uint8_t** at) {
  if (!ok_ || n_ - pos_ < count) {
    ok_ = false;
    return false;
  }
  *at = p_ + pos_;
  pos_ += count;
  return true;
}

uint8_t Reader::U8() {
  const uint8_t* at;
  return Take(1, &at) ? at[0] : 0;
}

uint16_t Reader::U16() {
  const uint8_t* at;
  return Take(2, &at) ? static_cast<uint16_t>(at[0] | at[1] << 8) : 0;
}

uint32_t Reader::U32() {
  const uint8_t* at;
  if (!Take(4, &at)) return 0;
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint64_t Reader::U64() {
  const uint64_t low = U32();
  const uint64_t high = U32();
  return low | high << 32;
}

Bytes Reader::Blob() {
  const uint32_t size = U32();
  const uint8_t* at;
  if (!Take(size, &at)) return {};
  return Bytes(at, at + size);
}

std::string Reader::Str() {
  const Bytes b = Blob();
  return std::string(b.begin(), b.end());
}

bool PayloadLength(const uint8_t header[4], uint32_t* length) {
  *length = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
            static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  return *length <= kMaxPayload;
}

}  // namespace rig::relay
