// The PC/SC library of the platform as the binary interface sees it: integer
// widths, handle types, the two records passed by address, the calling
// convention, the library's file name and the few values in which pcsc-lite
// differs from the Windows smart-card library.
//
// The core never includes <winscard.h> or pcsc-lite's headers: it loads the
// library at run time (pcsc/FW_SimplePCSCRaw) and describes its calls with
// these types. The Windows builds check them against <winscard.h>
// (platform/win32/PcscAbiCheck.cpp), the native tests against pcsc-lite.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rf {

#ifdef _WIN32

// Windows: DWORD and LONG are 32 bits in both builds; contexts and card
// handles are ULONG_PTR. The entry points are WINAPI (stdcall on x86).
using PcscDword = uint32_t;
using PcscLong = int32_t;
using ScardContext = uintptr_t;
using ScardHandle = uintptr_t;
inline constexpr size_t kPcscAtrSize = 36;
inline constexpr char kPcscLibraryName[] = "winscard.dll";
// Entry points that take text come as "A" (single-byte) and "W" variants.
inline constexpr char kPcscTextSuffix[] = "A";
inline constexpr uint32_t kPcscProtocolRaw = 0x00010000;
// The control codes and status codes are the ones the Windows library uses.
inline constexpr bool kPcscLiteControlCodes = false;
inline constexpr bool kPcscLiteServiceStatus = false;
// SCARD_E_UNSUPPORTED_FEATURE: a request the reader's driver does not take.
inline constexpr uint32_t kPcscUnsupportedFeature = 0x80100022;
#if defined(__i386__)
#define RF_PCSC_CALL __attribute__((__stdcall__))
#else
#define RF_PCSC_CALL
#endif

#else

// pcsc-lite: DWORD is unsigned long and LONG is long (64 bits on x86_64);
// contexts and card handles are LONG. Its entry points carry no "A" suffix.
using PcscDword = unsigned long;
using PcscLong = long;
using ScardContext = long;
using ScardHandle = long;
inline constexpr size_t kPcscAtrSize = 33;
inline constexpr char kPcscLibraryName[] = "libpcsclite.so.1";
inline constexpr char kPcscTextSuffix[] = "";
inline constexpr uint32_t kPcscProtocolRaw = 0x0004;
// pcsc-lite numbers reader control codes its own way (0x42000000 + n), and
// reports a stopped or restarted service with SCARD_E_NO_SERVICE and
// SCARD_E_INVALID_HANDLE rather than the Windows codes.
inline constexpr bool kPcscLiteControlCodes = true;
inline constexpr bool kPcscLiteServiceStatus = true;
// SCARD_E_UNSUPPORTED_FEATURE is 0x8010001F in pcsc-lite (the value it shares
// with SCARD_E_UNEXPECTED), what pcscd answers when the driver refuses a control.
inline constexpr uint32_t kPcscUnsupportedFeature = 0x8010001F;
#define RF_PCSC_CALL

#endif

// SCARD_IO_REQUEST: the protocol header of a transmit.
struct ScardIoRequest {
  PcscDword dwProtocol;
  PcscDword cbPciLength;
};

// SCARD_READERSTATEA: one reader's state for SCardGetStatusChange.
struct ScardReaderStateA {
  const char* szReader;
  void* pvUserData;
  PcscDword dwCurrentState;
  PcscDword dwEventState;
  PcscDword cbAtr;
  uint8_t rgbAtr[kPcscAtrSize];
};

#ifdef _WIN32
static_assert(sizeof(PcscDword) == 4 && sizeof(PcscLong) == 4);
static_assert(sizeof(ScardContext) == sizeof(void*) && sizeof(ScardHandle) == sizeof(void*));
static_assert(sizeof(ScardIoRequest) == 8);
#endif

}  // namespace rf
