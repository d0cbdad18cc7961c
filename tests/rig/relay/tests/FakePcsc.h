// A scripted stand-in for pcsc-lite: answers with pcsc-lite's own values
// (native handles far from the relay's, protocol RAW = 4, card-state bits,
// 0x8010001F for an unsupported feature) and records what it was asked.
// GetStatusChange blocks until Cancel, like a wait for a reader change.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "relay/native/NativePcsc.h"

namespace rig::relay::testing {

class FakePcsc : public NativePcsc {
public:
  static constexpr NativeHandle kFirstContext = 0x7000000011;
  static constexpr NativeHandle kFirstCard = 0x7100000021;
  static constexpr long kCancelled = 0x80100002;
  static constexpr long kNativeUnsupported = 0x8010001F;

  struct Call {
    std::string what;
    NativeHandle handle = 0;
    unsigned long a = 0, b = 0;
  };

  // Script
  Bytes readers = {'R', '1', 0, 'R', '2', 0, 0};
  unsigned long connectProtocol = 4;  // pcsc-lite's SCARD_PROTOCOL_RAW
  long controlStatus = 0;
  Bytes controlReply = {0x10, 0x3A, 0xA9, 0xF1};
  unsigned long cardState = 0x0004 | 0x0010 | 0x0020;  // PRESENT, POWERED, NEGOTIABLE
  Bytes statusName = {'R', '1', 0};
  // Changed by a test while the service monitor's thread calls.
  std::atomic<long> listStatus{0};  // e.g. 0x8010002E, no readers
  std::atomic<long> transmitStatus{0};

  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool Called(const std::string& what) {
    for (const auto& c : Calls())
      if (c.what == what) return true;
    return false;
  }
  // Blocks until a GetStatusChange is waiting.
  void AwaitWaiter() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }

  long EstablishContext(unsigned long scope, NativeHandle* context) override {
    *context = kFirstContext + Record("Establish", 0, scope);
    return 0;
  }
  long ReleaseContext(NativeHandle context) override { return Record("Release", context), 0; }
  long IsValidContext(NativeHandle context) override { return Record("IsValid", context), 0; }
  long Cancel(NativeHandle context) override {
    Record("Cancel", context);
    std::lock_guard lock(mutex_);
    ++cancels_;
    cv_.notify_all();
    return 0;
  }
  long ListReaders(NativeHandle context, const Bytes* groups, Bytes* names) override {
    Record("ListReaders", context, groups ? 1 : 0);
    *names = listStatus == 0 ? readers : Bytes{};
    return listStatus;
  }
  long ListReaderGroups(NativeHandle context, Bytes* groups) override {
    Record("ListReaderGroups", context);
    *groups = {'G', 0, 0};
    return 0;
  }
  long GetStatusChange(NativeHandle context, unsigned long timeoutMs,
                       std::vector<NativeReaderState>* states) override {
    Record("GetStatusChange", context, timeoutMs, states->size());
    std::unique_lock lock(mutex_);
    const int seen = cancels_;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return cancels_ != seen; });
    --waiting_;
    return kCancelled;
  }
  long Connect(NativeHandle context, const std::string& reader, unsigned long share,
               unsigned long protocols, NativeHandle* card, unsigned long* active) override {
    *card = kFirstCard + Record("Connect:" + reader, context, share, protocols);
    *active = connectProtocol;
    return 0;
  }
  long Reconnect(NativeHandle card, unsigned long, unsigned long protocols, unsigned long,
                 unsigned long* active) override {
    Record("Reconnect", card, protocols);
    *active = connectProtocol;
    return 0;
  }
  long Disconnect(NativeHandle card, unsigned long disposition) override {
    return Record("Disconnect", card, disposition), 0;
  }
  long BeginTransaction(NativeHandle card) override { return Record("Begin", card), 0; }
  long EndTransaction(NativeHandle card, unsigned long d) override { return Record("End", card, d), 0; }
  long Status(NativeHandle card, Bytes* names, unsigned long* state, unsigned long* protocol,
              Bytes* atr) override {
    Record("Status", card);
    *names = statusName;
    *state = cardState;
    *protocol = connectProtocol;
    *atr = {0x3B, 0x00};
    return 0;
  }
  long Transmit(NativeHandle card, unsigned long protocol, const Bytes& command, size_t capacity,
                Bytes* response, unsigned long* length) override {
    Record("Transmit", card, protocol, capacity);
    if (transmitStatus != 0) {
      response->clear();
      *length = 0;
      return transmitStatus;
    }
    *response = command;
    response->push_back(0x90);
    response->push_back(0x00);
    *length = response->size();
    return 0;
  }
  long Control(NativeHandle card, unsigned long code, const Bytes&, size_t capacity, Bytes* output,
               unsigned long* length) override {
    Record("Control", card, code, capacity);
    *output = controlStatus == 0 ? controlReply : Bytes{};
    *length = output->size();
    return controlStatus;
  }
  long GetAttrib(NativeHandle card, unsigned long attribute, AttribMode mode, size_t capacity,
                 Bytes* value, unsigned long* length) override {
    Record("GetAttrib", card, attribute, capacity);
    const Bytes text = {'V', 'e', 'n', 'd', 0};
    *length = text.size();
    if (mode == AttribMode::LengthOnly) return 0;
    if (mode == AttribMode::Buffer && capacity < text.size()) return 0x80100008;
    *value = text;
    return 0;
  }
  long SetAttrib(NativeHandle card, unsigned long attribute, const Bytes& value) override {
    return Record("SetAttrib", card, attribute, value.size()), 0;
  }

private:
  long Record(const std::string& what, NativeHandle h, unsigned long a = 0, unsigned long b = 0) {
    std::lock_guard lock(mutex_);
    calls_.push_back({what, h, a, b});
    return static_cast<long>(calls_.size());
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  int cancels_ = 0;
  int waiting_ = 0;
};

}  // namespace rig::relay::testing
