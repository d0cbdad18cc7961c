// Run-time binding to the PC/SC library and the byte-string helpers that all
// command building relies on.
//
// The PC/SC constants below are spelled as C++ constants (kScardShareDirect for
// SCARD_SHARE_DIRECT, ...) because the platform headers define the PC/SC names
// as macros; the comment beside each one names the PC/SC constant.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "platform/PcscAbi.h"
#include "platform/SysError.h"

namespace rf {

// A growable byte string; length 0 is allowed.
using TBytes = std::vector<uint8_t>;

// --- byte-string helpers ----------------------------------------------------
// Parses a hex command text: letters upper-cased, every non-hex character
// dropped, an odd digit count padded with a leading 0 ("ABC" -> 0A BC).
TBytes HexToBytes(const std::string& text);
// 0-9, A-F (either case) -> 0..15; anything else -> 255.
uint8_t HexDigitValue(char c);
// One character per byte, no conversion; a zero byte stays a NUL inside the string.
std::string BytesToString(const TBytes& bytes);
TBytes ConcatBytes(const TBytes& first, const TBytes& second);
// A 0-based piece; a negative start counts as 0; empty when count <= 0 or start >= length.
TBytes CopyBytes(int start, int count, const TBytes& bytes);
// length bytes of value; a negative length counts as 0.
TBytes FilledBytes(int length, uint8_t value);
// Splits a PC/SC multi-string (names separated by NUL, ending in two NULs).
bool MultiStringToStrings(const char* buffer, size_t length, std::vector<std::string>* list);

// --- PC/SC values the program passes or tests --------------------------------
inline constexpr uint32_t kScardScopeUser = 0;                    // SCARD_SCOPE_USER
inline constexpr uint32_t kScardScopeSystem = 2;                  // SCARD_SCOPE_SYSTEM
inline constexpr uint32_t kScardShareShared = 2;                  // SCARD_SHARE_SHARED
inline constexpr uint32_t kScardShareDirect = 3;                  // SCARD_SHARE_DIRECT
inline constexpr uint32_t kScardProtocolT0 = 1;                   // SCARD_PROTOCOL_T0
inline constexpr uint32_t kScardProtocolT1 = 2;                   // SCARD_PROTOCOL_T1
inline constexpr uint32_t kScardProtocolRaw = kPcscProtocolRaw;   // SCARD_PROTOCOL_RAW (platform value)
inline constexpr uint32_t kScardLeaveCard = 0;                    // SCARD_LEAVE_CARD
inline constexpr uint32_t kScardUnpowerCard = 2;                  // SCARD_UNPOWER_CARD
inline constexpr uint32_t kScardStateUnaware = 0;                 // SCARD_STATE_UNAWARE
inline constexpr uint32_t kScardStateChanged = 0x02;              // SCARD_STATE_CHANGED
inline constexpr uint32_t kScardStateEmpty = 0x10;                // SCARD_STATE_EMPTY
// The pseudo reader whose state changes when a reader arrives or leaves.
inline constexpr char kPnpNotificationReader[] = "\\\\?PnP?\\Notification";

inline constexpr uint32_t kScardAttrVendorName = 0x00010100;          // SCARD_ATTR_VENDOR_NAME
inline constexpr uint32_t kScardAttrVendorIfdVersion = 0x00010102;    // SCARD_ATTR_VENDOR_IFD_VERSION
inline constexpr uint32_t kScardAttrVendorIfdSerialNo = 0x00010103;   // SCARD_ATTR_VENDOR_IFD_SERIAL_NO
inline constexpr uint32_t kScardAttrDeviceFriendlyNameA = 0x7FFF0003; // SCARD_ATTR_DEVICE_FRIENDLY_NAME_A

// Reader control functions (SCARD_CTL_CODE numbers) and the one raw code.
inline constexpr uint32_t kCcidEscapeFunction = 3500;              // escape to the reader firmware
inline constexpr uint32_t kVersionFunction = 2049;                 // driver and firmware version
inline constexpr uint32_t kDeviceDescriptorControlCode = 0x00221808;  // USB device descriptor

// --- status codes ------------------------------------------------------------
inline constexpr uint32_t kScardSuccess = 0;                       // SCARD_S_SUCCESS
inline constexpr uint32_t kScardInternalError = 0x80100001;        // SCARD_F_INTERNAL_ERROR
inline constexpr uint32_t kScardCancelled = 0x80100002;            // SCARD_E_CANCELLED
inline constexpr uint32_t kScardInvalidHandle = 0x80100003;        // SCARD_E_INVALID_HANDLE
inline constexpr uint32_t kScardInvalidParameter = 0x80100004;     // SCARD_E_INVALID_PARAMETER
inline constexpr uint32_t kScardNoService = 0x8010001D;            // SCARD_E_NO_SERVICE
inline constexpr uint32_t kScardServiceStopped = 0x8010001E;       // SCARD_E_SERVICE_STOPPED
inline constexpr uint32_t kScardTimeout = 0x8010000A;              // SCARD_E_TIMEOUT
inline constexpr uint32_t kScardUnsupportedFeature = 0x80100022;   // SCARD_E_UNSUPPORTED_FEATURE
inline constexpr uint32_t kWinErrorInvalidHandle = 6;              // ERROR_INVALID_HANDLE
inline constexpr uint32_t kWinErrorBrokenPipe = 109;               // ERROR_BROKEN_PIPE

// CTL_CODE: device type << 16 | access << 14 | function << 2 | method.
constexpr uint32_t CtlCode(uint32_t deviceType, uint32_t function, uint32_t method, uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
// SCARD_CTL_CODE: CTL_CODE of the smart-card device type (0x31), buffered, any
// access. Always the Windows numbering; see PcscLiteControlCode.
constexpr uint32_t ScardCtlCode(uint32_t function) { return CtlCode(0x31, function, 0, 0); }

// The pcsc-lite number of a control code given in the Windows numbering: the
// CCID escape (ScardCtlCode(3500)) is pcsc-lite's SCARD_CTL_CODE(1), what its
// CCID driver takes as the escape; every other ScardCtlCode(n) (device type
// 0x31, buffered, any access) is 0x42000000 + n; any other code is unchanged.
constexpr uint32_t PcscLiteControlCode(uint32_t code) {
  if (code == ScardCtlCode(kCcidEscapeFunction)) return 0x42000001;
  if ((code & 0xFFFFC003u) == 0x00310000u) return 0x42000000u + ((code >> 2) & 0xFFFu);
  return code;
}

// --- the binding -------------------------------------------------------------
// The entry points looked up in the library, in lookup order. Names are the
// Windows ones; those marked as text entry points get the platform's suffix
// ("A" on Windows, none in pcsc-lite).
enum class TPCSCEntry : int {
  BeginTransaction, Cancel, Connect, Control, Disconnect, EndTransaction, EstablishContext,
  FreeMemory, GetAttrib, GetProviderId, GetStatusChange, ListReaders, ListCards, ListInterfaces,
  ListReaderGroups, LocateCards, Reconnect, ReleaseContext, Transmit, SetAttrib, Status,
};
inline constexpr int kPcscEntryCount = 21;

class TPCSCRaw {
public:
  TPCSCRaw() = default;
  ~TPCSCRaw();
  TPCSCRaw(const TPCSCRaw&) = delete;
  TPCSCRaw& operator=(const TPCSCRaw&) = delete;

  // Loads the platform's PC/SC library (winscard.dll from the system folder,
  // libpcsclite.so.1) and looks up its entry points. False when the library
  // is missing or lacks one of the ten entry points the program needs
  // (LoadError says why).
  bool Load();
  // The same with another library, named or given by path.
  bool Load(const std::string& libraryName);
  // Why the last Load failed: the system's reason, or the entry points the
  // library lacks; none after a load that succeeded.
  const TSysError& LoadError() const { return loadError_; }
  // Frees the library; false when nothing was loaded.
  bool Unload();
  bool Loaded() const { return loaded_; }

  // The name an entry point is looked up by on this platform.
  static std::string EntryName(TPCSCEntry entry);
  // The ten entry points without which Load fails.
  static bool IsRequired(TPCSCEntry entry);
  // Whether the library exports the entry point (false while not loaded).
  bool HasEntry(TPCSCEntry entry) const;

  // Guarded calls: each returns kScardUnsupportedFeature without calling
  // anything when the library is not loaded or lacks the entry point, and
  // otherwise the library's status unchanged (as 32 bits). While the trace
  // is on (platform/Trace.h) each call is one trace line: the function, the
  // reader (the card handle's, from its SCardConnect), the numbers passed,
  // the status by name and in hex, and what came back; of data only the
  // number of bytes, never the bytes.
  uint32_t SCardCancel(ScardContext context) const;
  uint32_t SCardConnect(ScardContext context, const char* reader, PcscDword shareMode,
                        PcscDword preferredProtocols, ScardHandle* card, PcscDword* activeProtocol) const;
  // controlCode in the Windows numbering; pcsc-lite gets PcscLiteControlCode of it.
  uint32_t SCardControl(ScardHandle card, PcscDword controlCode, const void* inBuffer, PcscDword inLength,
                        void* outBuffer, PcscDword outCapacity, PcscDword* bytesReturned) const;
  uint32_t SCardDisconnect(ScardHandle card, PcscDword disposition) const;
  uint32_t SCardEstablishContext(PcscDword scope, const void* reserved1, const void* reserved2,
                                 ScardContext* context) const;
  uint32_t SCardGetAttrib(ScardHandle card, PcscDword attrId, uint8_t* buffer, PcscDword* length) const;
  uint32_t SCardGetStatusChange(ScardContext context, PcscDword timeoutMs, ScardReaderStateA* states,
                                PcscDword count) const;
  uint32_t SCardListReaders(ScardContext context, const char* groups, char* buffer, PcscDword* length) const;
  uint32_t SCardReleaseContext(ScardContext context) const;
  uint32_t SCardTransmit(ScardHandle card, const ScardIoRequest* sendPci, const uint8_t* sendBuffer,
                         PcscDword sendLength, ScardIoRequest* recvPci, uint8_t* recvBuffer,
                         PcscDword* recvLength) const;

  // The smart-card service's "started" event (SCardAccessStartedEvent), set
  // while the service runs, for waiting on with WaitForSignal. Taken once and
  // given back (SCardReleaseStartedEvent) by Unload. Null when the library has
  // no such entry point (pcsc-lite) or hands out no event.
  void* StartedEvent();

private:
  // The entry point's address when it may be called, else null.
  void* Callable(TPCSCEntry entry) const;
  // The trace line of a call: what went in, the status, what came back
  // (only on success). `called`: false when the library lacks the entry.
  void TraceCall(TPCSCEntry entry, bool called, uint32_t status, const std::string& in,
                 const std::string& out = std::string()) const;
  // The reader a card handle was connected to, quoted, for the trace.
  std::string CardName(ScardHandle card) const;
  // While the trace is on: the readers of the card handles connected.
  mutable std::map<ScardHandle, std::string> cardNames_;
  TSysError loadError_;
  void* startedEvent_ = nullptr;
  bool startedEventAsked_ = false;

  bool loaded_ = false;
  LibHandle library_ = nullptr;
  void* entries_[kPcscEntryCount] = {};
};

}  // namespace rf
