// The binding describes pcsc-lite's calls with its own types and constants;
// here they are checked against pcsc-lite's headers at compile time.
#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

#include "pcsc/FW_SimplePCSCRaw.h"
#include "platform/DynLib.h"
#include "platform/PcscAbi.h"
#include "platform/SysErrorNames.h"

// pcsc-lite's headers, after ours: they define the PC/SC names as macros.
#include <reader.h>
#include <winscard.h>

namespace rf {
namespace {

// Integer widths and handle types.
static_assert(std::is_same_v<PcscDword, DWORD>);
static_assert(std::is_same_v<PcscLong, LONG>);
static_assert(std::is_same_v<ScardContext, SCARDCONTEXT>);
static_assert(std::is_same_v<ScardHandle, SCARDHANDLE>);
static_assert(sizeof(intptr_t) >= sizeof(SCARDHANDLE));  // TPCSCReader::CardHandle holds a handle

// The records passed by address.
static_assert(sizeof(ScardIoRequest) == sizeof(SCARD_IO_REQUEST));
static_assert(offsetof(ScardIoRequest, cbPciLength) == offsetof(SCARD_IO_REQUEST, cbPciLength));
static_assert(sizeof(ScardReaderStateA) == sizeof(SCARD_READERSTATE));
static_assert(offsetof(ScardReaderStateA, pvUserData) == offsetof(SCARD_READERSTATE, pvUserData));
static_assert(offsetof(ScardReaderStateA, dwCurrentState) == offsetof(SCARD_READERSTATE, dwCurrentState));
static_assert(offsetof(ScardReaderStateA, dwEventState) == offsetof(SCARD_READERSTATE, dwEventState));
static_assert(offsetof(ScardReaderStateA, cbAtr) == offsetof(SCARD_READERSTATE, cbAtr));
static_assert(offsetof(ScardReaderStateA, rgbAtr) == offsetof(SCARD_READERSTATE, rgbAtr));
static_assert(kPcscAtrSize == MAX_ATR_SIZE);
#if defined(__x86_64__)
static_assert(sizeof(ScardIoRequest) == 16);
#endif

// The values the program passes and tests.
static_assert(kScardScopeUser == SCARD_SCOPE_USER);
static_assert(kScardScopeSystem == SCARD_SCOPE_SYSTEM);
static_assert(kScardShareShared == SCARD_SHARE_SHARED);
static_assert(kScardShareDirect == SCARD_SHARE_DIRECT);
static_assert(kScardProtocolT0 == SCARD_PROTOCOL_T0);
static_assert(kScardProtocolT1 == SCARD_PROTOCOL_T1);
static_assert(kScardProtocolRaw == SCARD_PROTOCOL_RAW);
static_assert(kScardLeaveCard == SCARD_LEAVE_CARD);
static_assert(kScardUnpowerCard == SCARD_UNPOWER_CARD);
static_assert(kScardStateUnaware == SCARD_STATE_UNAWARE);
static_assert(kScardStateEmpty == SCARD_STATE_EMPTY);
static_assert(kScardAttrVendorName == SCARD_ATTR_VENDOR_NAME);
static_assert(kScardAttrVendorIfdVersion == SCARD_ATTR_VENDOR_IFD_VERSION);
static_assert(kScardAttrVendorIfdSerialNo == SCARD_ATTR_VENDOR_IFD_SERIAL_NO);
static_assert(kScardAttrDeviceFriendlyNameA == SCARD_ATTR_DEVICE_FRIENDLY_NAME_A);

static_assert(kScardSuccess == static_cast<uint32_t>(SCARD_S_SUCCESS));
static_assert(kScardInternalError == static_cast<uint32_t>(SCARD_F_INTERNAL_ERROR));
static_assert(kScardCancelled == static_cast<uint32_t>(SCARD_E_CANCELLED));
static_assert(kScardInvalidHandle == static_cast<uint32_t>(SCARD_E_INVALID_HANDLE));
static_assert(kScardInvalidParameter == static_cast<uint32_t>(SCARD_E_INVALID_PARAMETER));
static_assert(kScardNoService == static_cast<uint32_t>(SCARD_E_NO_SERVICE));
static_assert(kScardServiceStopped == static_cast<uint32_t>(SCARD_E_SERVICE_STOPPED));
// pcsc-lite gives SCARD_E_UNSUPPORTED_FEATURE its old number; the binding's
// own "not loaded / no such entry point" result keeps the Windows value on
// every platform, so callers see one code.
static_assert(static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE) == 0x8010001F);
static_assert(kScardUnsupportedFeature == 0x80100022);
// The statuses the trace names (platform/SysErrorNames.h) are pcsc-lite's,
// and its SCARD_E_UNSUPPORTED_FEATURE is the one the trace names for it.
#define RF_CHECK_SCARD(name, value) static_assert(static_cast<uint32_t>(name) == (value), #name);
RF_SCARD_STATUSES(RF_CHECK_SCARD)
#undef RF_CHECK_SCARD
static_assert(kPcscUnsupportedFeature == static_cast<uint32_t>(SCARD_E_UNSUPPORTED_FEATURE));

// Control codes in pcsc-lite's numbering.
static_assert(PcscLiteControlCode(ScardCtlCode(kVersionFunction)) == SCARD_CTL_CODE(kVersionFunction));
static_assert(PcscLiteControlCode(ScardCtlCode(kCcidEscapeFunction)) == SCARD_CTL_CODE(1));

TEST(PcscAbi, TransmitHeadersMatchTheLibrarysOwn) {
  // The send headers the reader builds (protocol, size of the header) are the
  // ones pcsc-lite itself exports as g_rgSCardT0Pci and g_rgSCardT1Pci.
  LibHandle lib = LoadSystemLibrary(kPcscLibraryName);
  if (!lib) GTEST_SKIP() << kPcscLibraryName << " is not installed";
  const auto* libT0 = static_cast<const SCARD_IO_REQUEST*>(LibSymbol(lib, "g_rgSCardT0Pci"));
  const auto* libT1 = static_cast<const SCARD_IO_REQUEST*>(LibSymbol(lib, "g_rgSCardT1Pci"));
  ASSERT_NE(libT0, nullptr);
  ASSERT_NE(libT1, nullptr);
  const ScardIoRequest t0{kScardProtocolT0, sizeof(ScardIoRequest)};
  const ScardIoRequest t1{kScardProtocolT1, sizeof(ScardIoRequest)};
  EXPECT_EQ(t0.dwProtocol, libT0->dwProtocol);
  EXPECT_EQ(t0.cbPciLength, libT0->cbPciLength);
  EXPECT_EQ(t1.dwProtocol, libT1->dwProtocol);
  EXPECT_EQ(t1.cbPciLength, libT1->cbPciLength);
  FreeSystemLibrary(lib);
}

}  // namespace
}  // namespace rf
