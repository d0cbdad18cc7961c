// The stand-in winscard.dll: Windows' PC/SC entry points, answered by the
// native relay (rig-relay) over loopback TCP. This side keeps Windows'
// calling conventions and buffer rules (a null buffer asks for the length,
// SCARD_AUTOALLOCATE hands out memory for SCardFreeMemory, a short buffer gets
// SCARD_E_INSUFFICIENT_BUFFER with the length needed); the relay does the
// value translation to and from pcsc-lite.
//
// Reader names travel as pcsc-lite gives them (UTF-8); the "A" entry points
// pass them through as bytes, the "W" ones convert.
//
// There is no smart-card database behind the stand-in: SCardListCards finds
// no card, SCardListInterfaces and SCardGetProviderId know no card, and
// SCardLocateCards knows none of the cards it is asked for.
#include <winsock2.h>
#include <windows.h>

#define WINSCARDDATA
#include <winscard.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "relay/RelayWire.h"
#include "relay/winscard/RelayClient.h"

using rig::relay::Bytes;
using rig::relay::Op;
using rig::relay::Reader;
using rig::relay::RelayClient;
using rig::relay::Writer;
namespace win = rig::relay::win;

extern "C" {
const SCARD_IO_REQUEST g_rgSCardT0Pci = {SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardT1Pci = {SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST g_rgSCardRawPci = {SCARD_PROTOCOL_RAW, sizeof(SCARD_IO_REQUEST)};
}

namespace {

// ---- failures as values at the DLL boundary --------------------------------

template <class F>
LONG Guard(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return static_cast<LONG>(win::kNoMemory);
  } catch (...) {
    return static_cast<LONG>(win::kInternalError);
  }
}

LONG Status(uint32_t code) { return static_cast<LONG>(code); }

// ---- one call to the relay -------------------------------------------------

class Answer {
public:
  // Makes the call; Status() is the transport failure or the call's status,
  // In() reads the fields after the status.
  explicit Answer(const Writer& request) {
    status_ = RelayClient::Instance().Call(request, &payload_);
    answered_ = status_ == win::kSuccess;
    if (!answered_) return;
    in_ = Reader(payload_);
    status_ = in_.U32();
    if (!in_.Ok()) status_ = win::kCommError;
  }
  bool Succeeded() const { return status_ == win::kSuccess; }
  Reader& In() { return in_; }
  // After the fields were read: the call's status; a malformed answer is a
  // communication error, an unanswered call says why it was not answered.
  LONG Result() const { return Status(!answered_ || in_.Finished() ? status_ : win::kCommError); }

private:
  Bytes payload_;
  Reader in_{nullptr, 0};
  uint32_t status_ = win::kSuccess;
  bool answered_ = false;
};

// Handles are 32-bit values on the wire; SCARDCONTEXT/SCARDHANDLE are
// pointer-sized, and anything wider than 32 bits cannot be one of ours.
bool Wire(ULONG_PTR handle, uint32_t* value) {
  if (handle > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(handle);
  return true;
}

// ---- memory handed out for SCARD_AUTOALLOCATE ------------------------------

std::mutex gAllocMutex;
std::set<void*> gAllocated;

void* Allocate(size_t size) {
  void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
  if (!p) return nullptr;
  std::lock_guard lock(gAllocMutex);
  gAllocated.insert(p);
  return p;
}

bool Free(LPCVOID p) {
  std::lock_guard lock(gAllocMutex);
  const auto it = gAllocated.find(const_cast<void*>(p));
  if (it == gAllocated.end()) return false;
  gAllocated.erase(it);
  HeapFree(GetProcessHeap(), 0, const_cast<void*>(p));
  return true;
}

// Hands `count` units of `data` to a caller's buffer by Windows' rules.
template <class T>
LONG PutOut(const T* data, size_t count, void* buffer, LPDWORD length) {
  if (!length) return Status(win::kInvalidParameter);
  const auto n = static_cast<DWORD>(count);
  if (!buffer) {
    *length = n;
    return SCARD_S_SUCCESS;
  }
  if (*length == SCARD_AUTOALLOCATE) {
    T* p = static_cast<T*>(Allocate(count * sizeof(T)));
    if (!p) return Status(win::kNoMemory);
    if (count) std::memcpy(p, data, count * sizeof(T));
    *static_cast<T**>(buffer) = p;
    *length = n;
    return SCARD_S_SUCCESS;
  }
  if (*length < n) {
    *length = n;
    return Status(win::kInsufficientBuffer);
  }
  if (count) std::memcpy(buffer, data, count * sizeof(T));
  *length = n;
  return SCARD_S_SUCCESS;
}

// ---- text ------------------------------------------------------------------

// Length in characters of a multi-string, both final NULs included.
template <class Ch>
size_t MultiStringLength(const Ch* m) {
  size_t i = 0;
  while (m[i] || m[i + 1]) ++i;
  return i + 2;
}

std::wstring Widen(const Bytes& utf8) {
  if (utf8.empty()) return {};
  const char* p = reinterpret_cast<const char*>(utf8.data());
  const int n = MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, p, static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* w, size_t count) {
  if (!count) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(count), out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const wchar_t* w) { return w ? Narrow(w, wcslen(w)) : std::string(); }

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- the calls, text as UTF-8 ----------------------------------------------

// A context for a call that Windows allows without one (hContext 0).
class ContextFor {
public:
  explicit ContextFor(SCARDCONTEXT given) {
    if (given) {
      ok_ = Wire(given, &value_);
      return;
    }
    Answer a(Writer(Op::EstablishContext).U32(SCARD_SCOPE_USER));
    value_ = a.In().U32();
    ok_ = a.Succeeded() && a.Result() == SCARD_S_SUCCESS;
    temporary_ = ok_;
  }
  ~ContextFor() {
    if (temporary_) Answer release(Writer(Op::ReleaseContext).U32(value_));
  }
  ContextFor(const ContextFor&) = delete;
  ContextFor& operator=(const ContextFor&) = delete;
  bool Ok() const { return ok_; }
  uint32_t Value() const { return value_; }

private:
  uint32_t value_ = 0;
  bool ok_ = false;
  bool temporary_ = false;
};

LONG ListReaders(SCARDCONTEXT context, const Bytes* groups, Bytes* names) {
  ContextFor ctx(context);
  if (!ctx.Ok()) return Status(context ? win::kInvalidHandle : win::kNoService);
  Writer w(Op::ListReaders);
  w.U32(ctx.Value()).U8(groups ? 1 : 0).Blob(groups ? *groups : Bytes{});
  Answer a(w);
  *names = a.In().Blob();
  return a.Result();
}

LONG ListReaderGroups(SCARDCONTEXT context, Bytes* groups) {
  ContextFor ctx(context);
  if (!ctx.Ok()) return Status(context ? win::kInvalidHandle : win::kNoService);
  Answer a(Writer(Op::ListReaderGroups).U32(ctx.Value()));
  *groups = a.In().Blob();
  return a.Result();
}

LONG Connect(SCARDCONTEXT context, const std::string& reader, DWORD share, DWORD protocols,
             LPSCARDHANDLE card, LPDWORD active) {
  uint32_t ctx;
  if (!card || !active) return Status(win::kInvalidParameter);
  if (!Wire(context, &ctx)) return Status(win::kInvalidHandle);
  Answer a(Writer(Op::Connect).U32(ctx).Str(reader).U32(share).U32(protocols));
  const uint32_t h = a.In().U32();
  const uint32_t proto = a.In().U32();
  const LONG rv = a.Result();
  if (rv == SCARD_S_SUCCESS) {
    *card = h;
    *active = proto;
  }
  return rv;
}

struct CardStatus {
  Bytes names;
  DWORD state = 0;
  DWORD protocol = 0;
  Bytes atr;
};

LONG QueryStatus(SCARDHANDLE card, CardStatus* st) {
  uint32_t h;
  if (!Wire(card, &h)) return Status(win::kInvalidHandle);
  Answer a(Writer(Op::Status).U32(h));
  st->names = a.In().Blob();
  st->state = a.In().U32();
  st->protocol = a.In().U32();
  st->atr = a.In().Blob();
  return a.Result();
}

// Reader states, whatever their character type.
struct StateIn {
  std::string reader;
  DWORD current;
};
struct StateOut {
  DWORD event = 0;
  Bytes atr;
};

LONG GetStatusChange(SCARDCONTEXT context, DWORD timeout, const std::vector<StateIn>& in,
                     std::vector<StateOut>* out) {
  uint32_t ctx;
  if (!Wire(context, &ctx)) return Status(win::kInvalidHandle);
  Writer w(Op::GetStatusChange);
  w.U32(ctx).U32(timeout).U32(static_cast<uint32_t>(in.size()));
  for (const auto& s : in) w.Str(s.reader).U32(s.current);
  Answer a(w);
  const uint32_t n = a.In().U32();
  out->assign(in.size(), StateOut{});
  for (uint32_t i = 0; i < n && i < in.size(); ++i) {
    (*out)[i].event = a.In().U32();
    (*out)[i].atr = a.In().Blob();
  }
  const LONG rv = a.Result();
  return n == in.size() || rv != SCARD_S_SUCCESS ? rv : Status(win::kCommError);
}

// The states are written back when pcsc-lite filled them (also on a timeout).
bool StatesWereFilled(LONG rv) { return rv == SCARD_S_SUCCESS || rv == static_cast<LONG>(SCARD_E_TIMEOUT); }

template <class State>
void WriteBack(const std::vector<StateOut>& out, State* states) {
  for (size_t i = 0; i < out.size(); ++i) {
    states[i].dwEventState = out[i].event;
    const size_t n = out[i].atr.size() < sizeof states[i].rgbAtr ? out[i].atr.size() : sizeof states[i].rgbAtr;
    std::memcpy(states[i].rgbAtr, out[i].atr.data(), n);
    states[i].cbAtr = static_cast<DWORD>(n);
  }
}

template <class Ch>
LONG LocateCards(const Ch* cards, DWORD count) {
  if (count && !cards) return Status(win::kInvalidParameter);
  // An empty list asks for nothing; any named card is unknown here.
  return (!cards || !cards[0]) ? SCARD_S_SUCCESS : Status(win::kUnknownCard);
}

HANDLE gStartedEvent = nullptr;
std::mutex gStartedMutex;
int gStartedRefs = 0;
HANDLE gStartedThread = nullptr;
std::atomic<bool> gStartedStop{false};

// Follows the relay's service state into gStartedEvent (long polls of a
// quarter second, so that a release ends the thread soon).
DWORD WINAPI FollowServiceState(void* initial) {
  bool started = initial != nullptr;
  while (!gStartedStop) {
    Answer a(Writer(Op::ServiceState).U32(started ? 1 : 0).U32(250));
    if (!a.Succeeded()) {
      // No relay, no service.
      started = false;
      ResetEvent(gStartedEvent);
      Sleep(250);
      continue;
    }
    started = a.In().U32() != 0;
    started ? SetEvent(gStartedEvent) : ResetEvent(gStartedEvent);
  }
  return 0;
}

// A call that takes a context and nothing else.
LONG ContextCall(Op op, SCARDCONTEXT hContext) {
  return Guard([&] {
    uint32_t ctx;
    if (!Wire(hContext, &ctx)) return Status(win::kInvalidHandle);
    Answer a(Writer(op).U32(ctx));
    return a.Result();
  });
}

}  // namespace

// ---- exports ---------------------------------------------------------------

extern "C" {

LONG WINAPI SCardEstablishContext(DWORD dwScope, LPCVOID, LPCVOID, LPSCARDCONTEXT phContext) {
  return Guard([&] {
    if (!phContext) return Status(win::kInvalidParameter);
    Answer a(Writer(Op::EstablishContext).U32(dwScope));
    const uint32_t ctx = a.In().U32();
    const LONG rv = a.Result();
    *phContext = rv == SCARD_S_SUCCESS ? ctx : 0;
    return rv;
  });
}

LONG WINAPI SCardReleaseContext(SCARDCONTEXT hContext) {
  return ContextCall(Op::ReleaseContext, hContext);
}

LONG WINAPI SCardIsValidContext(SCARDCONTEXT hContext) {
  return ContextCall(Op::IsValidContext, hContext);
}

LONG WINAPI SCardCancel(SCARDCONTEXT hContext) {
  return ContextCall(Op::Cancel, hContext);
}

LONG WINAPI SCardFreeMemory(SCARDCONTEXT, LPCVOID pvMem) {
  return Guard([&] { return Free(pvMem) ? SCARD_S_SUCCESS : Status(win::kInvalidParameter); });
}

LONG WINAPI SCardListReadersA(SCARDCONTEXT hContext, LPCSTR mszGroups, LPSTR mszReaders, LPDWORD pcchReaders) {
  return Guard([&] {
    if (!pcchReaders) return Status(win::kInvalidParameter);
    Bytes groups, names;
    if (mszGroups) groups.assign(mszGroups, mszGroups + MultiStringLength(mszGroups));
    const LONG rv = ListReaders(hContext, mszGroups ? &groups : nullptr, &names);
    if (rv != SCARD_S_SUCCESS) return rv;
    return PutOut(reinterpret_cast<const char*>(names.data()), names.size(), mszReaders, pcchReaders);
  });
}

LONG WINAPI SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders, LPDWORD pcchReaders) {
  return Guard([&] {
    if (!pcchReaders) return Status(win::kInvalidParameter);
    Bytes groups, names;
    if (mszGroups) groups = AsBytes(Narrow(mszGroups, MultiStringLength(mszGroups)));
    const LONG rv = ListReaders(hContext, mszGroups ? &groups : nullptr, &names);
    if (rv != SCARD_S_SUCCESS) return rv;
    const std::wstring w = Widen(names);
    return PutOut(w.data(), w.size(), mszReaders, pcchReaders);
  });
}

LONG WINAPI SCardListReaderGroupsA(SCARDCONTEXT hContext, LPSTR mszGroups, LPDWORD pcchGroups) {
  return Guard([&] {
    if (!pcchGroups) return Status(win::kInvalidParameter);
    Bytes groups;
    const LONG rv = ListReaderGroups(hContext, &groups);
    if (rv != SCARD_S_SUCCESS) return rv;
    return PutOut(reinterpret_cast<const char*>(groups.data()), groups.size(), mszGroups, pcchGroups);
  });
}

LONG WINAPI SCardListReaderGroupsW(SCARDCONTEXT hContext, LPWSTR mszGroups, LPDWORD pcchGroups) {
  return Guard([&] {
    if (!pcchGroups) return Status(win::kInvalidParameter);
    Bytes groups;
    const LONG rv = ListReaderGroups(hContext, &groups);
    if (rv != SCARD_S_SUCCESS) return rv;
    const std::wstring w = Widen(groups);
    return PutOut(w.data(), w.size(), mszGroups, pcchGroups);
  });
}

LONG WINAPI SCardListCardsA(SCARDCONTEXT, LPCBYTE, LPCGUID, DWORD, LPSTR mszCards, LPDWORD pcchCards) {
  return Guard([&] {
    static const char none[2] = {0, 0};
    return PutOut(none, 2, mszCards, pcchCards);
  });
}

LONG WINAPI SCardListCardsW(SCARDCONTEXT, LPCBYTE, LPCGUID, DWORD, LPWSTR mszCards, LPDWORD pcchCards) {
  return Guard([&] {
    static const wchar_t none[2] = {0, 0};
    return PutOut(none, 2, mszCards, pcchCards);
  });
}

LONG WINAPI SCardListInterfacesA(SCARDCONTEXT, LPCSTR, LPGUID, LPDWORD) { return Status(win::kUnknownCard); }
LONG WINAPI SCardListInterfacesW(SCARDCONTEXT, LPCWSTR, LPGUID, LPDWORD) { return Status(win::kUnknownCard); }
LONG WINAPI SCardGetProviderIdA(SCARDCONTEXT, LPCSTR, LPGUID) { return Status(win::kUnknownCard); }
LONG WINAPI SCardGetProviderIdW(SCARDCONTEXT, LPCWSTR, LPGUID) { return Status(win::kUnknownCard); }

LONG WINAPI SCardLocateCardsA(SCARDCONTEXT, LPCSTR mszCards, LPSCARD_READERSTATEA, DWORD cReaders) {
  return LocateCards(mszCards, cReaders);
}

LONG WINAPI SCardLocateCardsW(SCARDCONTEXT, LPCWSTR mszCards, LPSCARD_READERSTATEW, DWORD cReaders) {
  return LocateCards(mszCards, cReaders);
}

LONG WINAPI SCardGetStatusChangeA(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEA rgReaderStates,
                                  DWORD cReaders) {
  return Guard([&] {
    if (cReaders && !rgReaderStates) return Status(win::kInvalidParameter);
    std::vector<StateIn> in;
    for (DWORD i = 0; i < cReaders; ++i) {
      if (!rgReaderStates[i].szReader) return Status(win::kInvalidParameter);
      in.push_back({rgReaderStates[i].szReader, rgReaderStates[i].dwCurrentState});
    }
    std::vector<StateOut> out;
    const LONG rv = GetStatusChange(hContext, dwTimeout, in, &out);
    if (StatesWereFilled(rv)) WriteBack(out, rgReaderStates);
    return rv;
  });
}

LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEW rgReaderStates,
                                  DWORD cReaders) {
  return Guard([&] {
    if (cReaders && !rgReaderStates) return Status(win::kInvalidParameter);
    std::vector<StateIn> in;
    for (DWORD i = 0; i < cReaders; ++i) {
      if (!rgReaderStates[i].szReader) return Status(win::kInvalidParameter);
      in.push_back({Narrow(rgReaderStates[i].szReader), rgReaderStates[i].dwCurrentState});
    }
    std::vector<StateOut> out;
    const LONG rv = GetStatusChange(hContext, dwTimeout, in, &out);
    if (StatesWereFilled(rv)) WriteBack(out, rgReaderStates);
    return rv;
  });
}

LONG WINAPI SCardConnectA(SCARDCONTEXT hContext, LPCSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                          LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
  return Guard([&] {
    if (!szReader) return Status(win::kInvalidParameter);
    return Connect(hContext, szReader, dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol);
  });
}

LONG WINAPI SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode, DWORD dwPreferredProtocols,
                          LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
  return Guard([&] {
    if (!szReader) return Status(win::kInvalidParameter);
    return Connect(hContext, Narrow(szReader), dwShareMode, dwPreferredProtocols, phCard, pdwActiveProtocol);
  });
}

LONG WINAPI SCardReconnect(SCARDHANDLE hCard, DWORD dwShareMode, DWORD dwPreferredProtocols,
                           DWORD dwInitialization, LPDWORD pdwActiveProtocol) {
  return Guard([&] {
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Answer a(Writer(Op::Reconnect).U32(card).U32(dwShareMode).U32(dwPreferredProtocols).U32(dwInitialization));
    const uint32_t proto = a.In().U32();
    const LONG rv = a.Result();
    if (rv == SCARD_S_SUCCESS && pdwActiveProtocol) *pdwActiveProtocol = proto;
    return rv;
  });
}

LONG WINAPI SCardDisconnect(SCARDHANDLE hCard, DWORD dwDisposition) {
  return Guard([&] {
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Answer a(Writer(Op::Disconnect).U32(card).U32(dwDisposition));
    return a.Result();
  });
}

LONG WINAPI SCardBeginTransaction(SCARDHANDLE hCard) {
  return Guard([&] {
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Answer a(Writer(Op::BeginTransaction).U32(card));
    return a.Result();
  });
}

LONG WINAPI SCardEndTransaction(SCARDHANDLE hCard, DWORD dwDisposition) {
  return Guard([&] {
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Answer a(Writer(Op::EndTransaction).U32(card).U32(dwDisposition));
    return a.Result();
  });
}

LONG WINAPI SCardStatusA(SCARDHANDLE hCard, LPSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                         LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  return Guard([&] {
    CardStatus st;
    const LONG rv = QueryStatus(hCard, &st);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (pdwState) *pdwState = st.state;
    if (pdwProtocol) *pdwProtocol = st.protocol;
    LONG out = SCARD_S_SUCCESS;
    if (pcchReaderLen)
      out = PutOut(reinterpret_cast<const char*>(st.names.data()), st.names.size(), szReaderName, pcchReaderLen);
    if (pcbAtrLen) {
      const LONG atr = PutOut(st.atr.data(), st.atr.size(), pbAtr, pcbAtrLen);
      if (out == SCARD_S_SUCCESS) out = atr;
    }
    return out;
  });
}

LONG WINAPI SCardStatusW(SCARDHANDLE hCard, LPWSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                         LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
  return Guard([&] {
    CardStatus st;
    const LONG rv = QueryStatus(hCard, &st);
    if (rv != SCARD_S_SUCCESS) return rv;
    if (pdwState) *pdwState = st.state;
    if (pdwProtocol) *pdwProtocol = st.protocol;
    LONG out = SCARD_S_SUCCESS;
    if (pcchReaderLen) {
      const std::wstring w = Widen(st.names);
      out = PutOut(w.data(), w.size(), szReaderName, pcchReaderLen);
    }
    if (pcbAtrLen) {
      const LONG atr = PutOut(st.atr.data(), st.atr.size(), pbAtr, pcbAtrLen);
      if (out == SCARD_S_SUCCESS) out = atr;
    }
    return out;
  });
}

LONG WINAPI SCardTransmit(SCARDHANDLE hCard, LPCSCARD_IO_REQUEST pioSendPci, LPCBYTE pbSendBuffer,
                          DWORD cbSendLength, LPSCARD_IO_REQUEST pioRecvPci, LPBYTE pbRecvBuffer,
                          LPDWORD pcbRecvLength) {
  return Guard([&] {
    if (!pioSendPci || !pcbRecvLength || !pbRecvBuffer || (cbSendLength && !pbSendBuffer))
      return Status(win::kInvalidParameter);
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Writer w(Op::Transmit);
    w.U32(card).U32(pioSendPci->dwProtocol).Blob(pbSendBuffer, cbSendLength).U32(*pcbRecvLength);
    Answer a(w);
    const uint32_t length = a.In().U32();
    const Bytes reply = a.In().Blob();
    const LONG rv = a.Result();
    if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) *pcbRecvLength = length;
    if (rv != SCARD_S_SUCCESS) return rv;
    if (reply.size() > *pcbRecvLength) return Status(win::kCommError);
    if (!reply.empty()) std::memcpy(pbRecvBuffer, reply.data(), reply.size());
    *pcbRecvLength = static_cast<DWORD>(reply.size());
    if (pioRecvPci && pioRecvPci->cbPciLength >= sizeof(SCARD_IO_REQUEST)) {
      pioRecvPci->dwProtocol = pioSendPci->dwProtocol;
      pioRecvPci->cbPciLength = sizeof(SCARD_IO_REQUEST);
    }
    return rv;
  });
}

LONG WINAPI SCardControl(SCARDHANDLE hCard, DWORD dwControlCode, LPCVOID lpInBuffer, DWORD nInBufferSize,
                         LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned) {
  return Guard([&] {
    if (!lpBytesReturned || (nInBufferSize && !lpInBuffer) || (nOutBufferSize && !lpOutBuffer))
      return Status(win::kInvalidParameter);
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Writer w(Op::Control);
    w.U32(card).U32(dwControlCode).Blob(static_cast<const uint8_t*>(lpInBuffer), nInBufferSize).U32(nOutBufferSize);
    Answer a(w);
    const uint32_t length = a.In().U32();
    const Bytes reply = a.In().Blob();
    const LONG rv = a.Result();
    if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) *lpBytesReturned = length;
    if (rv != SCARD_S_SUCCESS) return rv;
    if (reply.size() > nOutBufferSize) return Status(win::kCommError);
    if (!reply.empty()) std::memcpy(lpOutBuffer, reply.data(), reply.size());
    *lpBytesReturned = static_cast<DWORD>(reply.size());
    return rv;
  });
}

LONG WINAPI SCardGetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPBYTE pbAttr, LPDWORD pcbAttrLen) {
  return Guard([&] {
    using rig::relay::AttribMode;
    if (!pcbAttrLen) return Status(win::kInvalidParameter);
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    const AttribMode mode = !pbAttr                               ? AttribMode::LengthOnly
                            : *pcbAttrLen == SCARD_AUTOALLOCATE ? AttribMode::Allocate
                                                                : AttribMode::Buffer;
    const uint32_t capacity = mode == AttribMode::Buffer ? *pcbAttrLen : 0;
    Answer a(Writer(Op::GetAttrib).U32(card).U32(dwAttrId).U8(static_cast<uint8_t>(mode)).U32(capacity));
    const uint32_t length = a.In().U32();
    const Bytes value = a.In().Blob();
    const LONG rv = a.Result();
    if (rv == static_cast<LONG>(SCARD_E_INSUFFICIENT_BUFFER)) *pcbAttrLen = length;
    if (rv != SCARD_S_SUCCESS) return rv;
    if (mode == AttribMode::LengthOnly) {
      *pcbAttrLen = length;
      return rv;
    }
    return PutOut(value.data(), value.size(), pbAttr, pcbAttrLen);
  });
}

LONG WINAPI SCardSetAttrib(SCARDHANDLE hCard, DWORD dwAttrId, LPCBYTE pbAttr, DWORD cbAttrLen) {
  return Guard([&] {
    if (cbAttrLen && !pbAttr) return Status(win::kInvalidParameter);
    uint32_t card;
    if (!Wire(hCard, &card)) return Status(win::kInvalidHandle);
    Answer a(Writer(Op::SetAttrib).U32(card).U32(dwAttrId).Blob(pbAttr, cbAttrLen));
    return a.Result();
  });
}

// Windows sets the event while the smart-card service runs and resets it
// while the service is stopped (since Windows 8: no reader). The first caller
// starts a thread that follows the relay's service state; the last release
// ends it. The handle is never closed, as Windows asks of its callers.
HANDLE WINAPI SCardAccessStartedEvent(void) {
  std::lock_guard lock(gStartedMutex);
  if (!gStartedEvent) gStartedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!gStartedEvent) return nullptr;
  if (gStartedRefs++ == 0) {
    // The state now, before the caller looks at the event.
    Answer a(Writer(Op::ServiceState).U32(0).U32(0));
    const bool started = a.Succeeded() && a.In().U32() != 0;
    started ? SetEvent(gStartedEvent) : ResetEvent(gStartedEvent);
    gStartedStop = false;
    gStartedThread = CreateThread(nullptr, 0, FollowServiceState, reinterpret_cast<void*>(started ? 1 : 0), 0,
                                  nullptr);
  }
  return gStartedEvent;
}

void WINAPI SCardReleaseStartedEvent(void) {
  HANDLE thread = nullptr;
  {
    std::lock_guard lock(gStartedMutex);
    if (gStartedRefs == 0 || --gStartedRefs > 0) return;
    gStartedStop = true;
    thread = gStartedThread;
    gStartedThread = nullptr;
  }
  if (thread) {
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // On FreeLibrary (reserved null) close the connections; at process exit
  // they close with the process.
  if (reason == DLL_PROCESS_DETACH && !reserved) RelayClient::Instance().CloseAll();
  return TRUE;
}

}  // extern "C"
