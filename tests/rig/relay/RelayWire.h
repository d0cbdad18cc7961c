// The wire between the stand-in winscard.dll (a Windows program under Wine)
// and the native relay that makes the same PC/SC calls through pcsc-lite.
//
// Framing: every message is a 32-bit little-endian payload length followed by
// the payload. A request payload starts with the 16-bit operation code, a
// response payload with the 32-bit PC/SC status of the call; the fields that
// follow are the operation's own (see the table in README.md). Fields are
// 8/16/32/64-bit little-endian integers and blobs (32-bit length + bytes).
// Every value on the wire is the Windows one: status codes, protocol masks,
// card states, 32-bit context and card handles.
//
// The first request on a connection is Hello; the connections of one Windows
// process carry the same session id, and the relay releases the session's
// contexts and cards when its last connection closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rig::relay {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kMagic = 0x4C524752;  // "RGRL"
constexpr uint32_t kVersion = 2;
constexpr uint32_t kMaxPayload = 256 * 1024;  // well above a 64 KiB extended APDU
constexpr uint16_t kDefaultPort = 35963;
constexpr const char* kPortVariable = "RIG_RELAY_PORT";

enum class Op : uint16_t {
  Hello = 1,         // u32 magic, u32 version, u64 session, u32 pid, u32 pointer bits
  EstablishContext,  // u32 scope                        -> u32 context
  ReleaseContext,    // u32 context
  IsValidContext,    // u32 context
  Cancel,            // u32 context
  ListReaders,       // u32 context, u8 has groups, blob groups -> blob multi-string
  ListReaderGroups,  // u32 context                      -> blob multi-string
  GetStatusChange,   // u32 context, u32 timeout, u32 n, n x (blob name, u32 current state)
                     //   -> u32 n, n x (u32 event state, blob ATR)
  Connect,           // u32 context, blob name, u32 share, u32 protocols -> u32 card, u32 active protocol
  Reconnect,         // u32 card, u32 share, u32 protocols, u32 initialization -> u32 active protocol
  Disconnect,        // u32 card, u32 disposition
  BeginTransaction,  // u32 card
  EndTransaction,    // u32 card, u32 disposition
  Status,            // u32 card -> blob names, u32 state, u32 protocol, blob ATR
  Transmit,          // u32 card, u32 protocol, blob command, u32 receive capacity
                     //   -> u32 length, blob response
  Control,           // u32 card, u32 code, blob input, u32 output capacity -> u32 length, blob output
  GetAttrib,         // u32 card, u32 attribute, u8 mode, u32 capacity -> u32 length, blob value
  SetAttrib,         // u32 card, u32 attribute, blob value
  ServiceState,      // u32 known (0 stopped, 1 started), u32 timeout ms -> u32 now (0, 1):
                     //   answers once the service's state differs from known, or at the time-out
};
constexpr uint16_t kLastOp = static_cast<uint16_t>(Op::ServiceState);
const char* OpName(uint16_t op);

// GetAttrib modes: what the caller's buffer was.
enum class AttribMode : uint8_t { LengthOnly = 0, Buffer = 1, Allocate = 2 };

// Windows values (winscard.h / SCardErr.h) that the relay and the stand-in use.
namespace win {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInternalError = 0x80100001;
constexpr uint32_t kInvalidHandle = 0x80100003;
constexpr uint32_t kInvalidParameter = 0x80100004;
constexpr uint32_t kNoMemory = 0x80100006;
constexpr uint32_t kInsufficientBuffer = 0x80100008;
constexpr uint32_t kUnknownCard = 0x8010000D;
constexpr uint32_t kInvalidValue = 0x80100011;
constexpr uint32_t kCommError = 0x80100013;
constexpr uint32_t kNoService = 0x8010001D;
constexpr uint32_t kServiceStopped = 0x8010001E;
constexpr uint32_t kUnexpected = 0x8010001F;
constexpr uint32_t kUnsupportedFeature = 0x80100022;

constexpr uint32_t kProtocolUndefined = 0;
constexpr uint32_t kProtocolT0 = 1;
constexpr uint32_t kProtocolT1 = 2;
constexpr uint32_t kProtocolRaw = 0x00010000;
constexpr uint32_t kProtocolDefault = 0x80000000;

// SCardStatus card states: an enumeration on Windows (bit flags in pcsc-lite).
constexpr uint32_t kUnknown = 0, kAbsent = 1, kPresent = 2, kSwallowed = 3, kPowered = 4,
                   kNegotiable = 5, kSpecific = 6;

constexpr uint32_t kAutoAllocate = 0xFFFFFFFF;
constexpr size_t kAtrSize = 36;  // rgbAtr of SCARD_READERSTATE
}  // namespace win

// Builds one payload; Frame() prepends the length.
class Writer {
public:
  Writer() = default;
  explicit Writer(Op op) { U16(static_cast<uint16_t>(op)); }
  Writer& U8(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  Writer& Blob(const uint8_t* data, size_t size);
  Writer& Blob(const Bytes& b) { return Blob(b.data(), b.size()); }
  Writer& Str(const std::string& s) { return Blob(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  const Bytes& Payload() const { return buf_; }
  Bytes Frame() const;

private:
  Bytes buf_;
};

// Reads one payload. A read past the end, or a blob longer than what is left,
// sets the reader failed; later reads return 0/empty. Ok() tells at the end
// whether every field was there; Finished() also requires nothing left over.
class Reader {
public:
  Reader(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  Bytes Blob();
  std::string Str();
  bool Ok() const { return ok_; }
  bool Finished() const { return ok_ && pos_ == n_; }

private:
  bool Take(size_t count, const uint8_t** at);
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// The frame of one payload: its length, then the payload.
Bytes FramePayload(const Bytes& payload);

// The payload length from a frame's 4-byte header; false when it exceeds kMaxPayload.
bool PayloadLength(const uint8_t header[4], uint32_t* length);

}  // namespace rig::relay
