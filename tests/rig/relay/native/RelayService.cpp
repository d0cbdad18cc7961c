#include "relay/native/RelayService.h"

#include <cstdio>

#include "relay/native/CodeMap.h"

namespace rig::relay {
namespace {

constexpr uint32_t kMaxReaderStates = 64;

std::string Hex32(uint32_t v) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

// A reader-name multi-string ends in two NULs on Windows; pcsc-lite's
// SCardStatus gives one name with one NUL.
Bytes AsMultiString(Bytes names) {
  while (names.size() < 2 || names[names.size() - 1] != 0 || names[names.size() - 2] != 0)
    names.push_back(0);
  return names;
}

}  // namespace

RelayService::RelayService(NativePcsc& pcsc, LogFn log, bool trace)
    : pcsc_(pcsc), log_(std::move(log)), trace_(trace) {}

bool RelayService::Context(const Connection& c, uint32_t value, NativeHandle* native) {
  return handles_.FindContext(c.session, value, native);
}

bool RelayService::Card(const Connection& c, uint32_t value, NativeHandle* native) {
  return handles_.FindCard(c.session, value, native);
}

bool RelayService::Handle(Connection& c, const Bytes& request, Bytes* response) {
  Reader in(request);
  const uint16_t op = in.U16();
  Writer out;
  if (!c.greeted) {
    if (op != static_cast<uint16_t>(Op::Hello)) return false;
    const uint32_t magic = in.U32();
    const uint32_t version = in.U32();
    c.session = in.U64();
    c.pid = in.U32();
    c.bits = in.U32();
    if (!in.Finished() || magic != kMagic) return false;
    if (version != kVersion) {
      log_("client pid " + std::to_string(c.pid) + " speaks version " + std::to_string(version) +
           ", relay speaks " + std::to_string(kVersion));
      *response = Writer().U32(win::kNoService).Payload();
      return true;
    }
    c.greeted = true;
    {
      std::lock_guard lock(sessionsMutex_);
      ++sessions_[c.session];
    }
    if (trace_) log_("pid " + std::to_string(c.pid) + " (" + std::to_string(c.bits) + "-bit) connected");
    *response = Writer().U32(win::kSuccess).Payload();
    return true;
  }
  if (!Dispatch(c, op, in, &out)) return false;
  *response = out.Payload();
  if (trace_) {
    Reader r(*response);
    log_("pid " + std::to_string(c.pid) + " " + OpName(op) + " -> " + Hex32(r.U32()));
  }
  return true;
}

bool RelayService::Dispatch(const Connection& c, uint16_t op, Reader& in, Writer* out) {
  NativeHandle native = 0;
  uint32_t status = win::kInvalidHandle;
  switch (static_cast<Op>(op)) {
    case Op::EstablishContext: {
      const uint32_t scope = in.U32();
      if (!in.Finished()) return false;
      NativeHandle ctx = 0;
      uint32_t value = 0;
      status = StatusToWindows(pcsc_.EstablishContext(scope, &ctx));
      if (status == win::kSuccess) value = handles_.AddContext(c.session, ctx);
      out->U32(status).U32(value);
      return true;
    }
    case Op::ReleaseContext: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      if (Context(c, ctx, &native)) {
        status = StatusToWindows(pcsc_.ReleaseContext(native));
        if (status == win::kSuccess || status == win::kInvalidHandle) handles_.RemoveContext(c.session, ctx);
      }
      out->U32(status);
      return true;
    }
    case Op::IsValidContext:
    case Op::Cancel: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      if (Context(c, ctx, &native))
        status = StatusToWindows(op == static_cast<uint16_t>(Op::Cancel) ? pcsc_.Cancel(native)
                                                                         : pcsc_.IsValidContext(native));
      out->U32(status);
      return true;
    }
    case Op::ListReaders: {
      const uint32_t ctx = in.U32();
      const bool hasGroups = in.U8() != 0;
      const Bytes groups = in.Blob();
      if (!in.Finished()) return false;
      Bytes names;
      if (Context(c, ctx, &native))
        status = StatusToWindows(pcsc_.ListReaders(native, hasGroups ? &groups : nullptr, &names));
      out->U32(status).Blob(names);
      return true;
    }
    case Op::ListReaderGroups: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      Bytes groups;
      if (Context(c, ctx, &native)) status = StatusToWindows(pcsc_.ListReaderGroups(native, &groups));
      out->U32(status).Blob(groups);
      return true;
    }
    case Op::GetStatusChange: {
      const uint32_t ctx = in.U32();
      const uint32_t timeout = in.U32();
      const uint32_t n = in.U32();
      if (!in.Ok() || n > kMaxReaderStates) return false;
      std::vector<NativeReaderState> states(n);
      for (auto& s : states) {
        s.reader = in.Str();
        s.currentState = in.U32();
      }
      if (!in.Finished()) return false;
      if (Context(c, ctx, &native))
        status = StatusToWindows(pcsc_.GetStatusChange(native, timeout, &states));
      out->U32(status).U32(n);
      for (const auto& s : states) {
        Bytes atr = s.atr;
        if (atr.size() > win::kAtrSize) atr.resize(win::kAtrSize);
        out->U32(static_cast<uint32_t>(s.eventState)).Blob(atr);
      }
      return true;
    }
    case Op::Connect: {
      const uint32_t ctx = in.U32();
      const std::string reader = in.Str();
      const uint32_t share = in.U32();
      const uint32_t protocols = in.U32();
      if (!in.Finished()) return false;
      uint32_t card = 0, active = 0;
      if (Context(c, ctx, &native)) {
        NativeHandle h = 0;
        unsigned long proto = 0;
        status = StatusToWindows(pcsc_.Connect(native, reader, share, ProtocolFromWindows(protocols), &h, &proto));
        if (status == win::kSuccess) {
          card = handles_.AddCard(c.session, ctx, h);
          active = ProtocolToWindows(proto);
        }
      }
      out->U32(status).U32(card).U32(active);
      return true;
    }
    case Op::Reconnect: {
      const uint32_t card = in.U32();
      const uint32_t share = in.U32();
      const uint32_t protocols = in.U32();
      const uint32_t init = in.U32();
      if (!in.Finished()) return false;
      uint32_t active = 0;
      if (Card(c, card, &native)) {
        unsigned long proto = 0;
        status = StatusToWindows(pcsc_.Reconnect(native, share, ProtocolFromWindows(protocols), init, &proto));
        active = ProtocolToWindows(proto);
      }
      out->U32(status).U32(active);
      return true;
    }
    case Op::Disconnect: {
      const uint32_t card = in.U32();
      const uint32_t disposition = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native)) {
        status = StatusToWindows(pcsc_.Disconnect(native, disposition));
        if (status == win::kSuccess || status == win::kInvalidHandle) handles_.RemoveCard(c.session, card);
      }
      out->U32(status);
      return true;
    }
    case Op::BeginTransaction: {
      const uint32_t card = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native)) status = StatusToWindows(pcsc_.BeginTransaction(native));
      out->U32(status);
      return true;
    }
    case Op::EndTransaction: {
      const uint32_t card = in.U32();
      const uint32_t disposition = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native)) status = StatusToWindows(pcsc_.EndTransaction(native, disposition));
      out->U32(status);
      return true;
    }
    case Op::Status: {
      const uint32_t card = in.U32();
      if (!in.Finished()) return false;
      Bytes names, atr;
      unsigned long state = 0, proto = 0;
      if (Card(c, card, &native)) {
        status = StatusToWindows(pcsc_.Status(native, &names, &state, &proto, &atr));
        if (status == win::kSuccess) names = AsMultiString(names);
      }
      out->U32(status).Blob(names).U32(CardStateToWindows(state)).U32(ProtocolToWindows(proto)).Blob(atr);
      return true;
    }
    case Op::Transmit: {
      const uint32_t card = in.U32();
      const uint32_t protocol = in.U32();
      const Bytes command = in.Blob();
      const uint32_t capacity = in.U32();
      if (!in.Finished()) return false;
      Bytes reply;
      unsigned long length = 0;
      if (Card(c, card, &native))
        status = StatusToWindows(
            pcsc_.Transmit(native, ProtocolFromWindows(protocol), command, capacity, &reply, &length));
      out->U32(status).U32(static_cast<uint32_t>(length)).Blob(reply);
      return true;
    }
    case Op::Control: {
      const uint32_t card = in.U32();
      const uint32_t code = in.U32();
      const Bytes input = in.Blob();
      const uint32_t capacity = in.U32();
      if (!in.Finished()) return false;
      Bytes output;
      unsigned long length = 0;
      if (Card(c, card, &native))
        status = StatusToWindows(pcsc_.Control(native, code, input, capacity, &output, &length));
      out->U32(status).U32(static_cast<uint32_t>(length)).Blob(output);
      return true;
    }
    case Op::GetAttrib: {
      const uint32_t card = in.U32();
      const uint32_t attribute = in.U32();
      const uint8_t mode = in.U8();
      const uint32_t capacity = in.U32();
      if (!in.Finished() || mode > static_cast<uint8_t>(AttribMode::Allocate)) return false;
      Bytes value;
      unsigned long length = 0;
      if (Card(c, card, &native))
        status = StatusToWindows(
            pcsc_.GetAttrib(native, attribute, static_cast<AttribMode>(mode), capacity, &value, &length));
      out->U32(status).U32(static_cast<uint32_t>(length)).Blob(value);
      return true;
    }
    case Op::SetAttrib: {
      const uint32_t card = in.U32();
      const uint32_t attribute = in.U32();
      const Bytes value = in.Blob();
      if (!in.Finished()) return false;
      if (Card(c, card, &native)) status = StatusToWindows(pcsc_.SetAttrib(native, attribute, value));
      out->U32(status);
      return true;
    }
    case Op::Hello:  // only once, first
      return false;
  }
  return false;
}

void RelayService::Closed(Connection& c) {
  if (!c.greeted) return;
  c.greeted = false;
  {
    std::lock_guard lock(sessionsMutex_);
    const auto it = sessions_.find(c.session);
    if (it == sessions_.end() || --it->second > 0) return;
    sessions_.erase(it);
  }
  const HandleTable::Leftovers left = handles_.TakeSession(c.session);
  if (trace_ || !left.contexts.empty())
    log_("pid " + std::to_string(c.pid) + " gone; releasing " + std::to_string(left.cards.size()) +
         " card(s), " + std::to_string(left.contexts.size()) + " context(s)");
  Release(left);
}

void RelayService::Release(const HandleTable::Leftovers& left) {
  constexpr unsigned long kLeaveCard = 0;  // SCARD_LEAVE_CARD, the same on both sides
  for (const NativeHandle card : left.cards) pcsc_.Disconnect(card, kLeaveCard);
  for (const NativeHandle ctx : left.contexts) pcsc_.ReleaseContext(ctx);
}

void RelayService::CancelAll() {
  for (const NativeHandle ctx : handles_.AllContexts()) pcsc_.Cancel(ctx);
}

void RelayService::ReleaseAll() {
  std::map<uint64_t, int> sessions;
  {
    std::lock_guard lock(sessionsMutex_);
    sessions.swap(sessions_);
  }
  for (const auto& s : sessions) Release(handles_.TakeSession(s.first));
}

}  // namespace rig::relay
