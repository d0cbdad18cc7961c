#include "PcscProbe.h"

#include <cstdio>

namespace rigtest {

Bytes Hex(const std::string& text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string HexText(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  return out;
}

PcscProbe::PcscProbe() { contextStatus_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_); }

PcscProbe::~PcscProbe() {
  if (card_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  if (context_) SCardReleaseContext(context_);
}

std::vector<std::string> PcscProbe::Readers() {
  std::vector<std::string> names;
  DWORD size = 0;
  if (SCardListReaders(context_, nullptr, nullptr, &size) != SCARD_S_SUCCESS) return names;
  std::string buf(size, '\0');
  if (SCardListReaders(context_, nullptr, buf.data(), &size) != SCARD_S_SUCCESS) return names;
  for (size_t at = 0; at < buf.size() && buf[at];) {
    names.emplace_back(buf.c_str() + at);
    at += names.back().size() + 1;
  }
  return names;
}

LONG PcscProbe::ConnectDirect(const std::string& reader) {
  Disconnect();
  return SCardConnect(context_, reader.c_str(), SCARD_SHARE_DIRECT, 0, &card_, &protocol_);
}

LONG PcscProbe::ConnectShared(const std::string& reader) {
  Disconnect();
  return SCardConnect(context_, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_,
                      &protocol_);
}

LONG PcscProbe::Disconnect(DWORD disposition) {
  if (!card_) return SCARD_S_SUCCESS;
  LONG rv = SCardDisconnect(card_, disposition);
  card_ = 0;
  protocol_ = 0;
  return rv;
}

LONG PcscProbe::Control(DWORD code, const Bytes& in, Bytes* out, size_t capacity) {
  out->assign(capacity, 0);
  DWORD returned = 0;
  LONG rv = SCardControl(card_, code, in.data(), static_cast<DWORD>(in.size()), out->data(),
                         static_cast<DWORD>(capacity), &returned);
  out->resize(rv == SCARD_S_SUCCESS ? returned : 0);
  return rv;
}

LONG PcscProbe::Transmit(const Bytes& apdu, Bytes* reply) {
  const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
  reply->assign(264, 0);
  DWORD length = static_cast<DWORD>(reply->size());
  LONG rv = SCardTransmit(card_, pci, apdu.data(), static_cast<DWORD>(apdu.size()), nullptr, reply->data(), &length);
  reply->resize(rv == SCARD_S_SUCCESS ? length : 0);
  return rv;
}

uint16_t PcscProbe::Sw(const Bytes& reply) {
  if (reply.size() < 2) return 0;
  return static_cast<uint16_t>(reply[reply.size() - 2] << 8 | reply.back());
}

LONG PcscProbe::GetAttrib(DWORD id, Bytes* value, DWORD capacity) {
  value->assign(capacity, 0);
  DWORD length = capacity;
  LONG rv = SCardGetAttrib(card_, id, value->data(), &length);
  value->resize(rv == SCARD_S_SUCCESS ? length : 0);
  return rv;
}

LONG PcscProbe::EventState(const std::string& reader, DWORD* state) {
  SCARD_READERSTATE rs{};
  rs.szReader = reader.c_str();
  rs.dwCurrentState = SCARD_STATE_UNAWARE;
  LONG rv = SCardGetStatusChange(context_, 0, &rs, 1);
  *state = rs.dwEventState;
  return rv;
}

}  // namespace rigtest
