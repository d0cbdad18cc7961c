// NativePcsc through libpcsclite; the daemon is the one PCSCLITE_CSOCK_NAME
// names (the rig's pcscd), as for any pcsc-lite client.
#include <PCSC/winscard.h>

#include <algorithm>
#include <cstring>

#include "relay/native/NativePcsc.h"

namespace rig::relay {
namespace {

// pcsc-lite's largest reply: an extended APDU.
constexpr size_t kMaxReply = MAX_BUFFER_SIZE_EXTENDED;

Bytes TakeAllocated(SCARDCONTEXT context, void* p, size_t size) {
  Bytes out(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + size);
  SCardFreeMemory(context, p);
  return out;
}

class PcscLiteCalls final : public NativePcsc {
public:
  long EstablishContext(unsigned long scope, NativeHandle* context) override {
    SCARDCONTEXT c = 0;
    const LONG rv = SCardEstablishContext(scope, nullptr, nullptr, &c);
    *context = c;
    return rv;
  }
  long ReleaseContext(NativeHandle context) override { return SCardReleaseContext(context); }
  long IsValidContext(NativeHandle context) override { return SCardIsValidContext(context); }
  long Cancel(NativeHandle context) override { return SCardCancel(context); }

  long ListReaders(NativeHandle context, const Bytes* groups, Bytes* names) override {
    std::string groupText;
    if (groups) groupText.assign(groups->begin(), groups->end());
    char* p = nullptr;
    DWORD size = SCARD_AUTOALLOCATE;
    const LONG rv = SCardListReaders(context, groups ? groupText.c_str() : nullptr,
                                     reinterpret_cast<char*>(&p), &size);
    names->clear();
    if (rv == SCARD_S_SUCCESS && p) *names = TakeAllocated(context, p, size);
    return rv;
  }

  long ListReaderGroups(NativeHandle context, Bytes* groups) override {
    char* p = nullptr;
    DWORD size = SCARD_AUTOALLOCATE;
    const LONG rv = SCardListReaderGroups(context, reinterpret_cast<char*>(&p), &size);
    groups->clear();
    if (rv == SCARD_S_SUCCESS && p) *groups = TakeAllocated(context, p, size);
    return rv;
  }

  long GetStatusChange(NativeHandle context, unsigned long timeoutMs,
                       std::vector<NativeReaderState>* states) override {
    std::vector<SCARD_READERSTATE> rs(states->size());
    for (size_t i = 0; i < rs.size(); ++i) {
      rs[i] = SCARD_READERSTATE{};
      rs[i].szReader = (*states)[i].reader.c_str();
      rs[i].dwCurrentState = (*states)[i].currentState;
    }
    const LONG rv = SCardGetStatusChange(context, timeoutMs, rs.data(), static_cast<DWORD>(rs.size()));
    for (size_t i = 0; i < rs.size(); ++i) {
      auto& s = (*states)[i];
      s.eventState = rs[i].dwEventState;
      const size_t n = std::min<size_t>(rs[i].cbAtr, sizeof rs[i].rgbAtr);
      s.atr.assign(rs[i].rgbAtr, rs[i].rgbAtr + n);
    }
    return rv;
  }

  long Connect(NativeHandle context, const std::string& reader, unsigned long share,
               unsigned long protocols, NativeHandle* card, unsigned long* active) override {
    SCARDHANDLE h = 0;
    DWORD proto = 0;
    const LONG rv = SCardConnect(context, reader.c_str(), share, protocols, &h, &proto);
    *card = h;
    *active = proto;
    return rv;
  }

  long Reconnect(NativeHandle card, unsigned long share, unsigned long protocols,
                 unsigned long initialization, unsigned long* active) override {
    DWORD proto = 0;
    const LONG rv = SCardReconnect(card, share, protocols, initialization, &proto);
    *active = proto;
    return rv;
  }

  long Disconnect(NativeHandle card, unsigned long disposition) override {
    return SCardDisconnect(card, disposition);
  }
  long BeginTransaction(NativeHandle card) override { return SCardBeginTransaction(card); }
  long EndTransaction(NativeHandle card, unsigned long disposition) override {
    return SCardEndTransaction(card, disposition);
  }

  long Status(NativeHandle card, Bytes* names, unsigned long* state, unsigned long* protocol,
              Bytes* atr) override {
    char nameBuf[MAX_READERNAME + 2] = {};
    DWORD nameLen = sizeof nameBuf;
    BYTE atrBuf[MAX_ATR_SIZE] = {};
    DWORD atrLen = sizeof atrBuf;
    DWORD st = 0, proto = 0;
    const LONG rv = SCardStatus(card, nameBuf, &nameLen, &st, &proto, atrBuf, &atrLen);
    names->clear();
    atr->clear();
    *state = st;
    *protocol = proto;
    if (rv == SCARD_S_SUCCESS) {
      names->assign(nameBuf, nameBuf + std::min<size_t>(nameLen, sizeof nameBuf));
      atr->assign(atrBuf, atrBuf + std::min<size_t>(atrLen, sizeof atrBuf));
    }
    return rv;
  }

  long Transmit(NativeHandle card, unsigned long protocol, const Bytes& command, size_t capacity,
                Bytes* response, unsigned long* length) override {
    const SCARD_IO_REQUEST send{protocol, sizeof(SCARD_IO_REQUEST)};
    SCARD_IO_REQUEST recv{protocol, sizeof(SCARD_IO_REQUEST)};
    response->assign(std::min(capacity, kMaxReply), 0);
    DWORD len = static_cast<DWORD>(response->size());
    const LONG rv = SCardTransmit(card, &send, command.data(), static_cast<DWORD>(command.size()),
                                  &recv, response->data(), &len);
    *length = len;
    response->resize(rv == SCARD_S_SUCCESS ? std::min<size_t>(len, response->size()) : 0);
    return rv;
  }

  long Control(NativeHandle card, unsigned long code, const Bytes& input, size_t capacity,
               Bytes* output, unsigned long* length) override {
    output->assign(std::min(capacity, kMaxReply), 0);
    DWORD returned = 0;
    const LONG rv = SCardControl(card, code, input.data(), static_cast<DWORD>(input.size()),
                                 output->data(), static_cast<DWORD>(output->size()), &returned);
    *length = returned;
    output->resize(rv == SCARD_S_SUCCESS ? std::min<size_t>(returned, output->size()) : 0);
    return rv;
  }

  long GetAttrib(NativeHandle card, unsigned long attribute, AttribMode mode, size_t capacity,
                 Bytes* value, unsigned long* length) override {
    value->clear();
    LONG rv;
    if (mode == AttribMode::LengthOnly) {
      DWORD len = 0;
      rv = SCardGetAttrib(card, attribute, nullptr, &len);
      *length = len;
    } else if (mode == AttribMode::Allocate) {
      BYTE* p = nullptr;
      DWORD len = SCARD_AUTOALLOCATE;
      rv = SCardGetAttrib(card, attribute, reinterpret_cast<BYTE*>(&p), &len);
      *length = len;
      // pcsc-lite's SCardFreeMemory only frees; it does not use the context.
      if (rv == SCARD_S_SUCCESS && p) *value = TakeAllocated(0, p, len);
    } else {
      value->assign(std::min(capacity, kMaxReply), 0);
      DWORD len = static_cast<DWORD>(value->size());
      rv = SCardGetAttrib(card, attribute, value->data(), &len);
      *length = len;
      value->resize(rv == SCARD_S_SUCCESS ? std::min<size_t>(len, value->size()) : 0);
    }
    return rv;
  }

  long SetAttrib(NativeHandle card, unsigned long attribute, const Bytes& value) override {
    return SCardSetAttrib(card, attribute, value.data(), static_cast<DWORD>(value.size()));
  }
};

}  // namespace

std::unique_ptr<NativePcsc> PcscLite() { return std::make_unique<PcscLiteCalls>(); }

}  // namespace rig::relay
