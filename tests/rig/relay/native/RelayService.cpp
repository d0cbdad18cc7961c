#include "relay/native/RelayService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "relay/native/CodeMap.h"

namespace rig::relay {
namespace {

constexpr uint32_t kMaxReaderStates = 64;

// pcsc-lite's answers that may be the first sign of a stopped service: pcscd
// gone (its stale contexts), the reader list emptied, a reader vanished.
constexpr long kNativeInvalidHandle = 0x80100003;
constexpr long kNativeUnknownReader = 0x80100009;
constexpr long kNativeCommError = 0x80100013;
constexpr long kNativeReaderUnavailable = 0x80100017;
constexpr long kNativeNoService = 0x8010001D;
constexpr long kNativeNoReaders = 0x8010002E;
constexpr unsigned long kStateChanged = 0x0002;  // SCARD_STATE_CHANGED
constexpr unsigned long kStateUnknown = 0x0004;  // SCARD_STATE_UNKNOWN
constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";
// How long a call waits for the monitor's look before it answers anyway.
constexpr auto kSyncTimeout = std::chrono::seconds(2);
constexpr auto kPokeInterval = std::chrono::milliseconds(50);

bool MayMeanStop(long native) {
  switch (native) {
    case kNativeInvalidHandle:
    case kNativeUnknownReader:
    case kNativeCommError:
    case kNativeReaderUnavailable:
    case kNativeNoService:
    case kNativeNoReaders: return true;
    default: return false;
  }
}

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

RelayService::RelayService(NativePcsc& pcsc, LogFn log, bool trace, ServiceMode mode)
    : pcsc_(pcsc), log_(std::move(log)), trace_(trace), windows_(mode == ServiceMode::Windows) {}

bool RelayService::Context(const Connection& c, uint32_t value, NativeHandle* native, uint32_t* status,
                           uint64_t* epoch) {
  *status = win::kInvalidHandle;
  if (!handles_.FindContext(c.session, value, native, epoch)) return false;
  if (!Stale(*epoch)) return true;
  *status = win::kServiceStopped;
  return false;
}

bool RelayService::Card(const Connection& c, uint32_t value, NativeHandle* native, uint32_t* status,
                        uint64_t* epoch) {
  *status = win::kInvalidHandle;
  if (!handles_.FindCard(c.session, value, native, epoch)) return false;
  if (!Stale(*epoch)) return true;
  *status = win::kServiceStopped;
  return false;
}

// --- the Windows service --------------------------------------------------

uint64_t RelayService::Epoch() {
  std::lock_guard lock(svcMu_);
  return epoch_;
}

bool RelayService::Stale(uint64_t epoch) {
  if (!windows_) return false;
  std::lock_guard lock(svcMu_);
  return epoch < epoch_;
}

uint32_t RelayService::Answer(uint64_t epoch, long native, bool mayMeanStop) {
  if (!windows_) return StatusToWindows(native);
  if (native == kNativeNoReaders) {
    // The caller has seen the list empty: that is the stop itself.
    std::lock_guard lock(svcMu_);
    if (running_ && epoch == epoch_) StopService("the last reader has gone");
  }
  if (mayMeanStop || MayMeanStop(native)) SyncWithMonitor(epoch);
  return Stale(epoch) ? win::kServiceStopped : StatusToWindows(native);
}

void RelayService::SyncWithMonitor(uint64_t epoch) {
  std::unique_lock lock(svcMu_);
  const uint64_t start = checks_;
  const auto deadline = std::chrono::steady_clock::now() + kSyncTimeout;
  // No monitor (raw, or stopping): nothing to wait for.
  while (poke_ && checks_ == start && epoch_ == epoch && std::chrono::steady_clock::now() < deadline) {
    // A poke that meets the monitor between two waits is lost; poke again.
    poke_();
    svcChanged_.wait_for(lock, kPokeInterval);
  }
}

bool RelayService::Started() {
  if (!windows_) return true;
  std::lock_guard lock(svcMu_);
  return started_;
}

bool RelayService::WaitStarted(bool known, uint32_t timeoutMs) {
  if (!windows_) return true;
  std::unique_lock lock(svcMu_);
  const auto wait = std::chrono::milliseconds(std::min<uint32_t>(timeoutMs, 1000));
  svcChanged_.wait_for(lock, wait, [&] { return started_ != known; });
  return started_;
}

void RelayService::SetRefuseContextsWhileStopped(bool refuse) {
  std::lock_guard lock(svcMu_);
  refuseWhileStopped_ = refuse;
}

void RelayService::StopService(const std::string& why) {
  ++epoch_;
  running_ = false;
  started_ = false;
  log_("Windows service stopped (" + why + "): older contexts now answer SCARD_E_SERVICE_STOPPED");
  svcChanged_.notify_all();
}

void RelayService::CancelStale() {
  // Waits in progress on the old contexts end now (and answer SERVICE_STOPPED).
  for (const NativeHandle ctx : handles_.ContextsBefore(Epoch())) pcsc_.Cancel(ctx);
}

void RelayService::ReadersSeen(size_t count, bool changed) {
  if (!windows_) return;
  bool stopped = false;
  {
    std::lock_guard lock(svcMu_);
    ++checks_;
    if (count > 0) {
      running_ = true;
      started_ = true;
    } else if (running_ || changed) {
      // A change that leaves no reader: there was one when the wait began.
      StopService("the last reader has gone");
      stopped = true;
    }
    svcChanged_.notify_all();
  }
  if (stopped) CancelStale();
}

void RelayService::PcscdLost() {
  if (!windows_) return;
  {
    std::lock_guard lock(svcMu_);
    if (lost_) return;
    lost_ = true;
    StopService("pcscd has gone");
  }
  CancelStale();
}

void RelayService::PcscdBack() {
  std::lock_guard lock(svcMu_);
  lost_ = false;
  running_ = false;
}

void RelayService::SetMonitorPoke(std::function<void()> poke) {
  std::lock_guard lock(svcMu_);
  poke_ = std::move(poke);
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
  uint64_t epoch = 0;
  uint32_t status = win::kInvalidHandle;
  switch (static_cast<Op>(op)) {
    case Op::EstablishContext: {
      const uint32_t scope = in.U32();
      if (!in.Finished()) return false;
      NativeHandle ctx = 0;
      uint32_t value = 0;
      // The epoch is taken before the call: a stop during it makes the new
      // context one of the old ones.
      epoch = Epoch();
      bool refuse = false;
      {
        std::lock_guard lock(svcMu_);
        refuse = windows_ && refuseWhileStopped_ && !started_;
      }
      if (refuse) {
        // The monitor may not have looked yet (a reader that just arrived).
        SyncWithMonitor(epoch);
        std::lock_guard lock(svcMu_);
        if (!started_) {
          out->U32(win::kNoService).U32(0);
          return true;
        }
      }
      status = StatusToWindows(pcsc_.EstablishContext(scope, &ctx));
      if (status == win::kSuccess) {
        value = handles_.AddContext(c.session, ctx, epoch);
        std::lock_guard lock(svcMu_);
        if (windows_ && epoch == epoch_ && !started_) {
          started_ = true;  // a call into the service keeps it running
          svcChanged_.notify_all();
        }
      }
      out->U32(status).U32(value);
      return true;
    }
    case Op::ServiceState: {
      const uint32_t known = in.U32();
      const uint32_t timeout = in.U32();
      if (!in.Finished()) return false;
      out->U32(win::kSuccess).U32(WaitStarted(known != 0, timeout) ? 1 : 0);
      return true;
    }
    case Op::ReleaseContext: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      if (Context(c, ctx, &native, &status, &epoch)) {
        status = StatusToWindows(pcsc_.ReleaseContext(native));
        if (status == win::kSuccess || status == win::kInvalidHandle) handles_.RemoveContext(c.session, ctx);
      } else if (status == win::kServiceStopped) {
        // A context of a stopped service is still freed, and that succeeds;
        // pcsc-lite's context goes with it (already dead after a restart).
        pcsc_.ReleaseContext(native);
        handles_.RemoveContext(c.session, ctx);
        status = win::kSuccess;
      }
      out->U32(status);
      return true;
    }
    case Op::IsValidContext:
    case Op::Cancel: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      if (Context(c, ctx, &native, &status, &epoch))
        status = Answer(epoch, op == static_cast<uint16_t>(Op::Cancel) ? pcsc_.Cancel(native)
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
      if (Context(c, ctx, &native, &status, &epoch)) {
        status = Answer(epoch, pcsc_.ListReaders(native, hasGroups ? &groups : nullptr, &names));
        if (status != win::kSuccess) names.clear();
      }
      out->U32(status).Blob(names);
      return true;
    }
    case Op::ListReaderGroups: {
      const uint32_t ctx = in.U32();
      if (!in.Finished()) return false;
      Bytes groups;
      if (Context(c, ctx, &native, &status, &epoch)) {
        status = Answer(epoch, pcsc_.ListReaderGroups(native, &groups));
        if (status != win::kSuccess) groups.clear();
      }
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
      if (Context(c, ctx, &native, &status, &epoch)) {
        const long rv = pcsc_.GetStatusChange(native, timeout, &states);
        // A change of the reader list or a reader gone may be the last
        // reader leaving.
        bool listChanged = false;
        for (const auto& s : states)
          if ((s.eventState & kStateChanged) && (s.reader == kPnpReader || (s.eventState & kStateUnknown)))
            listChanged = true;
        status = Answer(epoch, rv, listChanged);
      }
      if (status == win::kServiceStopped)
        for (auto& s : states) s.eventState = 0, s.atr.clear();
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
      if (Context(c, ctx, &native, &status, &epoch)) {
        NativeHandle h = 0;
        unsigned long proto = 0;
        const long rv = pcsc_.Connect(native, reader, share, ProtocolFromWindows(protocols), &h, &proto);
        status = Answer(epoch, rv);
        if (status == win::kSuccess) {
          card = handles_.AddCard(c.session, ctx, h);
          active = ProtocolToWindows(proto);
        } else if (rv == 0) {
          pcsc_.Disconnect(h, 0);  // connected, but the service stopped meanwhile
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
      if (Card(c, card, &native, &status, &epoch)) {
        unsigned long proto = 0;
        status = Answer(epoch, pcsc_.Reconnect(native, share, ProtocolFromWindows(protocols), init, &proto));
        if (status == win::kSuccess) active = ProtocolToWindows(proto);
      }
      out->U32(status).U32(active);
      return true;
    }
    case Op::Disconnect: {
      const uint32_t card = in.U32();
      const uint32_t disposition = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native, &status, &epoch)) {
        const long rv = pcsc_.Disconnect(native, disposition);
        status = Answer(epoch, rv);
        if (StatusToWindows(rv) == win::kSuccess || StatusToWindows(rv) == win::kInvalidHandle)
          handles_.RemoveCard(c.session, card);
      }
      out->U32(status);
      return true;
    }
    case Op::BeginTransaction: {
      const uint32_t card = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native, &status, &epoch)) status = Answer(epoch, pcsc_.BeginTransaction(native));
      out->U32(status);
      return true;
    }
    case Op::EndTransaction: {
      const uint32_t card = in.U32();
      const uint32_t disposition = in.U32();
      if (!in.Finished()) return false;
      if (Card(c, card, &native, &status, &epoch))
        status = Answer(epoch, pcsc_.EndTransaction(native, disposition));
      out->U32(status);
      return true;
    }
    case Op::Status: {
      const uint32_t card = in.U32();
      if (!in.Finished()) return false;
      Bytes names, atr;
      unsigned long state = 0, proto = 0;
      if (Card(c, card, &native, &status, &epoch)) {
        status = Answer(epoch, pcsc_.Status(native, &names, &state, &proto, &atr));
        if (status == win::kSuccess) names = AsMultiString(names);
      }
      if (status != win::kSuccess) names.clear(), atr.clear(), state = 0, proto = 0;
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
      if (Card(c, card, &native, &status, &epoch))
        status = Answer(epoch,
                        pcsc_.Transmit(native, ProtocolFromWindows(protocol), command, capacity, &reply, &length));
      if (status == win::kServiceStopped) reply.clear(), length = 0;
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
      if (Card(c, card, &native, &status, &epoch))
        status = Answer(epoch, pcsc_.Control(native, code, input, capacity, &output, &length));
      if (status == win::kServiceStopped) output.clear(), length = 0;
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
      if (Card(c, card, &native, &status, &epoch))
        status = Answer(epoch,
                        pcsc_.GetAttrib(native, attribute, static_cast<AttribMode>(mode), capacity, &value, &length));
      if (status == win::kServiceStopped) value.clear(), length = 0;
      out->U32(status).U32(static_cast<uint32_t>(length)).Blob(value);
      return true;
    }
    case Op::SetAttrib: {
      const uint32_t card = in.U32();
      const uint32_t attribute = in.U32();
      const Bytes value = in.Blob();
      if (!in.Finished()) return false;
      if (Card(c, card, &native, &status, &epoch))
        status = Answer(epoch, pcsc_.SetAttrib(native, attribute, value));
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
