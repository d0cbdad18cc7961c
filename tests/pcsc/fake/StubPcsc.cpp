// A minimal PC/SC library with pcsc-lite's entry point names, built in
// variants that each leave out some entry points (STUB_WITHOUT_STATUS,
// STUB_WITHOUT_RECONNECT, STUB_WITHOUT_OPTIONAL). It offers one reader,
// "Stub Reader 0", that cannot be connected.
#include <cstring>

#include "platform/PcscAbi.h"

using rf::PcscDword;
using rf::PcscLong;
using rf::ScardContext;
using rf::ScardHandle;

// STUB_EXPORT gives each entry point C linkage and default visibility, so a loader looking up
// pcsc-lite's names in this library finds them unmangled and exported, whatever the build's
// default visibility.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
constexpr PcscLong kReaderUnavailable = 0x80100017;
// The reader list is a multi-string: each name ends in a NUL and an empty name ends the list.
// sizeof counts both NULs, so the length is 13 characters plus 2, giving 15.
constexpr char kReaders[] = "Stub Reader 0\0";  // with the literal's own NUL: two at the end
}  // namespace

// Every context is the same value, 7. Release ignores it, so any number of establish and release
// calls succeed.
STUB_EXPORT PcscLong SCardEstablishContext(PcscDword, const void*, const void*, ScardContext* context) {
  *context = 7;
  return 0;
}
STUB_EXPORT PcscLong SCardReleaseContext(ScardContext) { return 0; }
// With a null buffer only the length is reported, as in the usual two-call pattern. With a buffer
// the whole list is copied, so the caller must offer at least sizeof(kReaders) bytes.
STUB_EXPORT PcscLong SCardListReaders(ScardContext, const char*, char* buffer, PcscDword* length) {
  if (buffer) std::memcpy(buffer, kReaders, sizeof(kReaders));
  *length = sizeof(kReaders);
  return 0;
}
// Connect always fails, so no handle is ever issued. The handle functions below answer without
// looking at the handle they get.
STUB_EXPORT PcscLong SCardConnect(ScardContext, const char*, PcscDword, PcscDword, ScardHandle*, PcscDword*) {
  return kReaderUnavailable;
}
STUB_EXPORT PcscLong SCardDisconnect(ScardHandle, PcscDword) { return 0; }
STUB_EXPORT PcscLong SCardControl(ScardHandle, PcscDword, const void*, PcscDword, void*, PcscDword, PcscDword*) {
  return kReaderUnavailable;
}
STUB_EXPORT PcscLong SCardGetAttrib(ScardHandle, PcscDword, uint8_t*, PcscDword*) { return kReaderUnavailable; }
STUB_EXPORT PcscLong SCardTransmit(ScardHandle, const rf::ScardIoRequest*, const uint8_t*, PcscDword,
                                   rf::ScardIoRequest*, uint8_t*, PcscDword*) {
  return kReaderUnavailable;
}
#ifndef STUB_WITHOUT_RECONNECT
// Present only when STUB_WITHOUT_RECONNECT is undefined. A variant built with it lacks the symbol
// entirely.
STUB_EXPORT PcscLong SCardReconnect(ScardHandle, PcscDword, PcscDword, PcscDword, PcscDword*) { return 0; }
#endif
#ifndef STUB_WITHOUT_STATUS
// Leaves every output untouched and reports success. The symbol is left out when
// STUB_WITHOUT_STATUS is defined.
STUB_EXPORT PcscLong SCardStatus(ScardHandle, char*, PcscDword*, PcscDword*, PcscDword*, uint8_t*, PcscDword*) {
  return 0;
}
#endif
#ifndef STUB_WITHOUT_OPTIONAL
// STUB_WITHOUT_OPTIONAL removes this whole group, through SCardSetAttrib.
STUB_EXPORT PcscLong SCardCancel(ScardContext) { return 0; }
// Only the first entry is written, whatever the count, so the caller must pass at least one. The
// current state and timeout are ignored and each call returns at once.
STUB_EXPORT PcscLong SCardGetStatusChange(ScardContext, PcscDword, rf::ScardReaderStateA* states, PcscDword) {
  states[0].dwEventState = 0x0020;  // a card is present
  return 0;
}
STUB_EXPORT PcscLong SCardBeginTransaction(ScardHandle) { return 0; }
STUB_EXPORT PcscLong SCardEndTransaction(ScardHandle, PcscDword) { return 0; }
// These succeed without writing any output argument.
STUB_EXPORT PcscLong SCardFreeMemory(ScardContext, const void*) { return 0; }
STUB_EXPORT PcscLong SCardGetProviderId(ScardContext, const char*, void*) { return 0; }
STUB_EXPORT PcscLong SCardListCards(ScardContext, const uint8_t*, const void*, PcscDword, char*, PcscDword*) {
  return 0;
}
STUB_EXPORT PcscLong SCardListInterfaces(ScardContext, const char*, void*, PcscDword*) { return 0; }
STUB_EXPORT PcscLong SCardListReaderGroups(ScardContext, char*, PcscDword*) { return 0; }
STUB_EXPORT PcscLong SCardLocateCards(ScardContext, const char*, rf::ScardReaderStateA*, PcscDword) { return 0; }
STUB_EXPORT PcscLong SCardSetAttrib(ScardHandle, PcscDword, const uint8_t*, PcscDword) { return 0; }
#endif
