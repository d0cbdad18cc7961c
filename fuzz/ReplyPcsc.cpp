// A PC/SC library for fuzzing with pcsc-lite's entry point names: the reader
// list and every answer a reader gives come from the bytes the fuzz target
// feeds in (ReplyPcscFeed), whatever was asked. A connection always succeeds
// with T=1, so that the reader's identification runs to its end.
//
// The feed: one chunk for the reader list (a multi-string as the service
// would hand it over), then one chunk per answer. A chunk is a status byte (0:
// success, else one of a few error codes), a length byte and that many bytes.
// When the feed runs out every call fails.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/PcscAbi.h"

using rf::PcscDword;
using rf::PcscLong;
using rf::ScardContext;
using rf::ScardHandle;

#define REPLY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr PcscLong kNoService = 0x8010001D;
constexpr PcscLong kInsufficientBuffer = 0x80100008;
constexpr PcscLong kErrors[] = {0x80100017 /* reader unavailable */, 0x80100016 /* not transacted */,
                                0x8010001F /* unexpected */, 0x80100069 /* removed card */, kNoService};

struct Chunk {
  PcscLong status = kNoService;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> feed;
size_t position = 0;
std::vector<uint8_t> readerList;

Chunk Next() {
  Chunk chunk;
  if (position + 2 > feed.size()) {
    position = feed.size();
    return chunk;
  }
  const uint8_t status = feed[position];
  const size_t length = std::min<size_t>(feed[position + 1], feed.size() - position - 2);
  chunk.status = status == 0 ? 0 : kErrors[status % std::size(kErrors)];
  chunk.bytes.assign(feed.begin() + static_cast<std::ptrdiff_t>(position + 2),
                     feed.begin() + static_cast<std::ptrdiff_t>(position + 2 + length));
  position += 2 + length;
  return chunk;
}

// Hands the chunk's bytes over as the service does: the length alone for no
// buffer, the bytes when they fit, else "insufficient buffer" with the length.
PcscLong Deliver(const Chunk& chunk, uint8_t* buffer, PcscDword capacity, PcscDword* length) {
  if (chunk.status != 0) return chunk.status;
  *length = static_cast<PcscDword>(chunk.bytes.size());
  if (!buffer) return 0;
  if (chunk.bytes.size() > capacity) return kInsufficientBuffer;
  std::copy(chunk.bytes.begin(), chunk.bytes.end(), buffer);
  return 0;
}

}  // namespace

REPLY_EXPORT void ReplyPcscFeed(const uint8_t* data, size_t size) {
  feed.assign(data, data + size);
  position = 0;
  const Chunk list = Next();
  readerList = list.bytes;
  // A list always ends with two zero bytes, as the service hands it over.
  readerList.push_back(0);
  readerList.push_back(0);
}

REPLY_EXPORT PcscLong SCardEstablishContext(PcscDword, const void*, const void*, ScardContext* context) {
  *context = 7;
  return 0;
}
REPLY_EXPORT PcscLong SCardReleaseContext(ScardContext) { return 0; }
REPLY_EXPORT PcscLong SCardListReaders(ScardContext, const char*, char* buffer, PcscDword* length) {
  const PcscDword needed = static_cast<PcscDword>(readerList.size());
  if (buffer) {
    if (*length < needed) return kInsufficientBuffer;
    std::memcpy(buffer, readerList.data(), readerList.size());
  }
  *length = needed;
  return 0;
}
REPLY_EXPORT PcscLong SCardConnect(ScardContext, const char*, PcscDword, PcscDword, ScardHandle* card,
                                   PcscDword* protocol) {
  *card = 9;
  *protocol = 2;  // T=1
  return 0;
}
REPLY_EXPORT PcscLong SCardReconnect(ScardHandle, PcscDword, PcscDword, PcscDword, PcscDword* protocol) {
  *protocol = 2;
  return 0;
}
REPLY_EXPORT PcscLong SCardDisconnect(ScardHandle, PcscDword) { return 0; }
REPLY_EXPORT PcscLong SCardControl(ScardHandle, PcscDword, const void*, PcscDword, void* out, PcscDword capacity,
                                   PcscDword* returned) {
  return Deliver(Next(), static_cast<uint8_t*>(out), capacity, returned);
}
REPLY_EXPORT PcscLong SCardGetAttrib(ScardHandle, PcscDword, uint8_t* out, PcscDword* length) {
  return Deliver(Next(), out, *length, length);
}
REPLY_EXPORT PcscLong SCardTransmit(ScardHandle, const rf::ScardIoRequest*, const uint8_t*, PcscDword,
                                    rf::ScardIoRequest*, uint8_t* out, PcscDword* length) {
  return Deliver(Next(), out, *length, length);
}
REPLY_EXPORT PcscLong SCardStatus(ScardHandle, char*, PcscDword*, PcscDword*, PcscDword*, uint8_t*, PcscDword*) {
  return kNoService;
}
REPLY_EXPORT PcscLong SCardCancel(ScardContext) { return 0; }
REPLY_EXPORT PcscLong SCardGetStatusChange(ScardContext, PcscDword, rf::ScardReaderStateA* states, PcscDword count) {
  const Chunk chunk = Next();
  for (PcscDword i = 0; i < count; ++i) states[i].dwEventState = chunk.bytes.empty() ? 0 : chunk.bytes[0];
  return chunk.status;
}
REPLY_EXPORT PcscLong SCardBeginTransaction(ScardHandle) { return 0; }
REPLY_EXPORT PcscLong SCardEndTransaction(ScardHandle, PcscDword) { return 0; }
