// A native PC/SC client for the rig's end-to-end tests: libpcsclite straight,
// as any program on the machine would use it (not the product's binding).
#pragma once
#include <winscard.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rigtest {

using Bytes = std::vector<uint8_t>;

// pcsc-lite's SCardControl codes: SCARD_CTL_CODE(n) = 0x42000000 + n.
constexpr DWORD kCtlEscape = 0x42000001;         // the CCID escape as the Linux CCID driver takes it
constexpr DWORD kCtlDriverVersion = 0x42000801;  // function 2049
constexpr DWORD kCtlDescriptor = 0x00221808;     // USB device descriptor, as on Windows

constexpr DWORD kAttrVendorName = 0x00010100;
constexpr DWORD kAttrVendorIfdVersion = 0x00010102;
constexpr DWORD kAttrVendorIfdSerialNo = 0x00010103;
constexpr DWORD kAttrDeviceFriendlyNameA = 0x7FFF0003;

Bytes Hex(const std::string& text);
std::string HexText(const Bytes& bytes);

// One PC/SC context and at most one card handle.
class PcscProbe {
public:
  PcscProbe();
  ~PcscProbe();
  PcscProbe(const PcscProbe&) = delete;
  PcscProbe& operator=(const PcscProbe&) = delete;

  LONG Established() const { return contextStatus_; }
  std::vector<std::string> Readers();

  LONG ConnectDirect(const std::string& reader);
  LONG ConnectShared(const std::string& reader);
  LONG Disconnect(DWORD disposition = SCARD_LEAVE_CARD);
  DWORD Protocol() const { return protocol_; }

  LONG Control(DWORD code, const Bytes& in, Bytes* out, size_t capacity = 264);
  // An APDU over the shared connection; `reply` holds data and status word.
  LONG Transmit(const Bytes& apdu, Bytes* reply);
  // Status word of the last two reply bytes (0 when shorter).
  static uint16_t Sw(const Bytes& reply);
  LONG GetAttrib(DWORD id, Bytes* value, DWORD capacity = 256);
  // SCARD_STATE_* bits pcscd reports for the reader now.
  LONG EventState(const std::string& reader, DWORD* state);

private:
  SCARDCONTEXT context_ = 0;
  LONG contextStatus_ = 0;
  SCARDHANDLE card_ = 0;
  DWORD protocol_ = 0;
};

}  // namespace rigtest
