#include "fake/FakePcsc.h"

#include <algorithm>
#include <cstring>

#include "platform/PcscAbi.h"

namespace fakepcsc {

using rf::PcscDword;
using rf::PcscLong;
using rf::ScardContext;
using rf::ScardHandle;

Reader& Reader::Escape(const Bytes& command, Reply reply) { return Control(kEscapeCode, command, std::move(reply)); }

Reader& Reader::Control(uint32_t code, const Bytes& input, Reply reply) {
  controls[{code, input}] = std::move(reply);
  return *this;
}

Reader& Reader::Attribute(uint32_t id, Reply reply) {
  attributes[id] = std::move(reply);
  return *this;
}

Reader& Reader::TextAttribute(uint32_t id, const std::string& text) {
  Bytes data(text.begin(), text.end());
  data.push_back(0);
  return Attribute(id, {0, data});
}

Reader& Reader::DwordAttribute(uint32_t id, uint32_t value, size_t width) {
  Bytes data(width, 0);
  for (size_t i = 0; i < width && i < 4; ++i) data[i] = static_cast<uint8_t>(value >> (8 * i));
  return Attribute(id, {0, data});
}

Reader& Reader::Apdu(const Bytes& command, Reply reply) {
  apdus[command] = std::move(reply);
  return *this;
}

Reader& State::Add(const std::string& name) {
  readers.push_back(Reader{});
  readers.back().name = name;
  return readers.back();
}

Reader* State::Find(const std::string& name) {
  for (Reader& r : readers) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

void State::Remove(const std::string& name) {
  readers.erase(std::remove_if(readers.begin(), readers.end(), [&](const Reader& r) { return r.name == name; }),
                readers.end());
}

int State::ConnectCount(const std::string& reader) const {
  return static_cast<int>(
      std::count_if(connects.begin(), connects.end(), [&](const ConnectCall& c) { return c.reader == reader; }));
}

std::vector<Bytes> State::EscapesTo(const std::string& reader) const {
  std::vector<Bytes> result;
  for (const ControlCall& c : controls) {
    if (c.reader == reader && c.code == kEscapeCode) result.push_back(c.input);
  }
  return result;
}

int State::ControlCount(const std::string& reader, uint32_t code) const {
  return static_cast<int>(std::count_if(controls.begin(), controls.end(), [&](const ControlCall& c) {
    return c.reader == reader && c.code == code;
  }));
}

State& Fake() {
  static State state;
  return state;
}

void Reset() { Fake() = State{}; }

void RestartService() { ++Fake().generation; }

void StopService() {
  Fake().serviceRunning = false;
  ++Fake().generation;
}

void StartService() { Fake().serviceRunning = true; }

namespace {

// A forced result for this call of the entry point, or 0.
uint32_t Forced(const char* entry) {
  auto it = Fake().forced.find(entry);
  if (it == Fake().forced.end() || it->second.empty()) return 0;
  const uint32_t status = it->second.front();
  it->second.pop_front();
  return status;
}

uint32_t CheckContext(ScardContext context) {
  State& s = Fake();
  auto it = s.contexts.find(context);
  if (it == s.contexts.end()) return kInvalidHandle;
  if (!s.serviceRunning || it->second != s.generation) return kNoService;
  return 0;
}

// The live handle's record, or null with the status to return.
State::Handle* CheckHandle(ScardHandle card, uint32_t* status) {
  State& s = Fake();
  auto it = s.handles.find(card);
  if (it == s.handles.end()) {
    *status = kInvalidHandle;
    return nullptr;
  }
  if (!s.serviceRunning || it->second.generation != s.generation) {
    *status = kNoService;
    return nullptr;
  }
  if (!s.Find(it->second.reader)) {
    *status = kReaderUnavailable;
    return nullptr;
  }
  *status = 0;
  return &it->second;
}

PcscLong Result(uint32_t status) { return static_cast<PcscLong>(status); }

// Copies a reply into a caller's buffer of the given capacity.
uint32_t Deliver(const Reply& reply, void* buffer, size_t capacity, PcscDword* length) {
  if (reply.status != 0) return reply.status;
  if (length) *length = reply.data.size();
  if (reply.data.size() > capacity) return kInsufficientBuffer;
  if (!reply.data.empty()) std::memcpy(buffer, reply.data.data(), reply.data.size());
  return 0;
}

}  // namespace

}  // namespace fakepcsc

using namespace fakepcsc;

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT PcscLong SCardEstablishContext(PcscDword scope, const void*, const void*, ScardContext* context) {
  State& s = Fake();
  s.establishScopes.push_back(scope);
  if (uint32_t f = Forced("SCardEstablishContext")) return Result(f);
  if (!s.serviceRunning) return Result(kNoService);
  const long id = s.nextId++;
  s.contexts[id] = s.generation;
  *context = id;
  return 0;
}

FAKE_EXPORT PcscLong SCardReleaseContext(ScardContext context) {
  State& s = Fake();
  s.releasedContexts.push_back(context);
  if (uint32_t f = Forced("SCardReleaseContext")) return Result(f);
  const uint32_t status = CheckContext(context);
  // pcsc-lite forgets the context even when the service is gone.
  s.contexts.erase(context);
  return Result(status);
}

FAKE_EXPORT PcscLong SCardCancel(ScardContext context) {
  Fake().cancelledContexts.push_back(context);
  if (uint32_t f = Forced("SCardCancel")) return Result(f);
  return Result(CheckContext(context));
}

FAKE_EXPORT PcscLong SCardListReaders(ScardContext context, const char*, char* buffer, PcscDword* length) {
  State& s = Fake();
  ++s.listCalls;
  if (uint32_t f = Forced("SCardListReaders")) return Result(f);
  if (uint32_t status = CheckContext(context)) return Result(status);
  if (s.readers.empty()) return Result(kNoReadersAvailable);
  std::string multi;
  for (const Reader& r : s.readers) {
    multi += r.name;
    multi += '\0';
  }
  multi += '\0';
  if (!buffer) {
    *length = multi.size();
    return 0;
  }
  if (*length < multi.size()) {
    *length = multi.size();
    return Result(kInsufficientBuffer);
  }
  std::memcpy(buffer, multi.data(), multi.size());
  *length = multi.size();
  return 0;
}

FAKE_EXPORT PcscLong SCardConnect(ScardContext context, const char* reader, PcscDword share, PcscDword preferred,
                                  ScardHandle* card, PcscDword* protocol) {
  State& s = Fake();
  s.connects.push_back({reader ? reader : "", static_cast<unsigned long>(context), share, preferred});
  if (uint32_t f = Forced("SCardConnect")) return Result(f);
  if (uint32_t status = CheckContext(context)) return Result(status);
  Reader* r = s.Find(reader ? reader : "");
  if (!r) return Result(kUnknownReader);
  if (r->connectStatus != 0) return Result(r->connectStatus);
  const unsigned long active = share == 3 ? r->directProtocol : r->sharedProtocol;
  const long id = s.nextId++;
  s.handles[id] = {r->name, s.generation, active};
  *card = id;
  *protocol = active;
  return 0;
}

FAKE_EXPORT PcscLong SCardDisconnect(ScardHandle card, PcscDword disposition) {
  State& s = Fake();
  s.dispositions.push_back(disposition);
  if (uint32_t f = Forced("SCardDisconnect")) return Result(f);
  auto it = s.handles.find(card);
  if (it == s.handles.end()) return Result(kInvalidHandle);
  const bool stale = !s.serviceRunning || it->second.generation != s.generation;
  s.handles.erase(it);
  return Result(stale ? kNoService : 0);
}

FAKE_EXPORT PcscLong SCardControl(ScardHandle card, PcscDword code, const void* in, PcscDword inLength, void* out,
                                  PcscDword capacity, PcscDword* returned) {
  State& s = Fake();
  uint32_t status = 0;
  State::Handle* h = CheckHandle(card, &status);
  const auto* bytes = static_cast<const uint8_t*>(in);
  Bytes input(bytes, bytes + (bytes ? inLength : 0));
  s.controls.push_back({h ? h->reader : "", static_cast<uint32_t>(code), input, capacity});
  if (uint32_t f = Forced("SCardControl")) return Result(f);
  if (!h) return Result(status);
  // What a driver leaves in the output buffer beyond its reply is undefined;
  // the fake fills it with junk so that nobody relies on it.
  if (out && capacity) std::memset(out, 0xCC, capacity);
  Reader* r = s.Find(h->reader);
  auto it = r->controls.find({static_cast<uint32_t>(code), input});
  if (it == r->controls.end()) return Result(kNotTransacted);
  return Result(Deliver(it->second, out, capacity, returned));
}

FAKE_EXPORT PcscLong SCardGetAttrib(ScardHandle card, PcscDword id, uint8_t* buffer, PcscDword* length) {
  State& s = Fake();
  uint32_t status = 0;
  State::Handle* h = CheckHandle(card, &status);
  s.attribs.push_back({h ? h->reader : "", static_cast<uint32_t>(id), *length});
  if (uint32_t f = Forced("SCardGetAttrib")) return Result(f);
  if (!h) return Result(status);
  Reader* r = s.Find(h->reader);
  auto it = r->attributes.find(static_cast<uint32_t>(id));
  if (it == r->attributes.end()) return Result(0x80100022);
  return Result(Deliver(it->second, buffer, *length, length));
}

FAKE_EXPORT PcscLong SCardTransmit(ScardHandle card, const rf::ScardIoRequest* sendPci, const uint8_t* send,
                                   PcscDword sendLength, rf::ScardIoRequest* recvPci, uint8_t* recv,
                                   PcscDword* recvLength) {
  State& s = Fake();
  uint32_t status = 0;
  State::Handle* h = CheckHandle(card, &status);
  s.transmits.push_back({h ? h->reader : "", sendPci ? sendPci->dwProtocol : 0, sendPci ? sendPci->cbPciLength : 0,
                         recvPci != nullptr, Bytes(send, send + sendLength), *recvLength});
  if (uint32_t f = Forced("SCardTransmit")) return Result(f);
  if (!h) return Result(status);
  if (!sendPci || sendPci->dwProtocol != h->protocol) return Result(kProtoMismatch);
  Reader* r = s.Find(h->reader);
  auto it = r->apdus.find(Bytes(send, send + sendLength));
  const Reply unknown{0, {0x6D, 0x00}};
  return Result(Deliver(it == r->apdus.end() ? unknown : it->second, recv, *recvLength, recvLength));
}

FAKE_EXPORT PcscLong SCardGetStatusChange(ScardContext context, PcscDword timeout, rf::ScardReaderStateA* states,
                                          PcscDword count) {
  State& s = Fake();
  s.statusChanges.push_back({count > 0 && states[0].szReader ? states[0].szReader : "", context, timeout,
                             count > 0 ? states[0].dwCurrentState : 0, count});
  if (uint32_t f = Forced("SCardGetStatusChange")) return Result(f);
  if (uint32_t status = CheckContext(context)) return Result(status);
  for (PcscDword i = 0; i < count; ++i) {
    if (states[i].szReader && std::string(states[i].szReader) == "\\\\?PnP?\\Notification") {
      // The reader count in the upper 16 bits, as pcscd reports it; a wait
      // that finds the count as the caller knows it times out at once.
      const unsigned long now = static_cast<unsigned long>(s.readers.size()) << 16;
      if (states[i].dwCurrentState != 0 && (states[i].dwCurrentState & 0xFFFF0000ul) == now) {
        states[i].dwEventState = states[i].dwCurrentState;
        return Result(0x8010000A);  // SCARD_E_TIMEOUT
      }
      states[i].dwEventState = now | 0x0002;
      continue;
    }
    Reader* r = s.Find(states[i].szReader ? states[i].szReader : "");
    if (!r) {
      states[i].dwEventState = 0x0004 | 0x0002;  // unknown, changed
      return Result(kUnknownReader);
    }
    states[i].dwEventState = (r->cardPresent ? 0x0020 : 0x0010) | 0x0002;  // present or empty, changed
  }
  return 0;
}

// Entry points the program looks up but never calls.
FAKE_EXPORT PcscLong SCardReconnect(ScardHandle, PcscDword, PcscDword, PcscDword, PcscDword*) { return 0; }
FAKE_EXPORT PcscLong SCardStatus(ScardHandle, char*, PcscDword*, PcscDword*, PcscDword*, uint8_t*, PcscDword*) {
  return 0;
}
FAKE_EXPORT PcscLong SCardBeginTransaction(ScardHandle) { return 0; }
FAKE_EXPORT PcscLong SCardEndTransaction(ScardHandle, PcscDword) { return 0; }
FAKE_EXPORT PcscLong SCardFreeMemory(ScardContext, const void*) { return 0; }
FAKE_EXPORT PcscLong SCardListReaderGroups(ScardContext, char*, PcscDword*) { return 0; }
FAKE_EXPORT PcscLong SCardSetAttrib(ScardHandle, PcscDword, const uint8_t*, PcscDword) { return 0; }
