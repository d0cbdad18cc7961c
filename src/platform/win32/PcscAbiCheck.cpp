// Compile-time check that the PC/SC types of platform/PcscAbi.h match the
// Windows SDK's <winscard.h> in this build (x86 or x64). Nothing here runs.
#include <windows.h>
#include <winscard.h>

#include <cstddef>
#include <type_traits>

#include "platform/PcscAbi.h"

namespace rf {
namespace {

static_assert(sizeof(PcscDword) == sizeof(DWORD) && std::is_unsigned_v<PcscDword>);
static_assert(sizeof(PcscLong) == sizeof(LONG) && std::is_signed_v<PcscLong>);
static_assert(sizeof(ScardContext) == sizeof(SCARDCONTEXT));
static_assert(sizeof(ScardHandle) == sizeof(SCARDHANDLE));

static_assert(sizeof(ScardIoRequest) == sizeof(SCARD_IO_REQUEST));
static_assert(offsetof(ScardIoRequest, cbPciLength) == offsetof(SCARD_IO_REQUEST, cbPciLength));

static_assert(sizeof(ScardReaderStateA) == sizeof(SCARD_READERSTATEA));
static_assert(offsetof(ScardReaderStateA, dwCurrentState) == offsetof(SCARD_READERSTATEA, dwCurrentState));
static_assert(offsetof(ScardReaderStateA, dwEventState) == offsetof(SCARD_READERSTATEA, dwEventState));
static_assert(offsetof(ScardReaderStateA, cbAtr) == offsetof(SCARD_READERSTATEA, cbAtr));
static_assert(offsetof(ScardReaderStateA, rgbAtr) == offsetof(SCARD_READERSTATEA, rgbAtr));
static_assert(kPcscAtrSize == sizeof(SCARD_READERSTATEA{}.rgbAtr));

static_assert(kPcscProtocolRaw == SCARD_PROTOCOL_RAW);

}  // namespace
}  // namespace rf
