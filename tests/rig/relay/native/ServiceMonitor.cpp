#include "relay/native/ServiceMonitor.h"

#include <chrono>

namespace rig::relay {
namespace {

constexpr const char* kPnpReader = "\\\\?PnP?\\Notification";
constexpr long kNativeTimeout = 0x8010000A;    // SCARD_E_TIMEOUT
constexpr long kNativeCancelled = 0x80100002;  // SCARD_E_CANCELLED
constexpr long kNativeNoReaders = 0x8010002E;  // SCARD_E_NO_READERS_AVAILABLE
constexpr unsigned long kStateChanged = 0x0002;
constexpr unsigned long kScopeSystem = 2;
// The wait ends now and then by itself as well: a poke that met the monitor
// between two waits is then late, not lost.
constexpr unsigned long kWaitMs = 1000;
constexpr auto kRetry = std::chrono::milliseconds(20);

size_t CountNames(const Bytes& multi) {
  size_t n = 0;
  for (size_t i = 0; i < multi.size(); ++i)
    if (multi[i] == 0 && i > 0 && multi[i - 1] != 0) ++n;
  return n;
}

}  // namespace

ServiceMonitor::ServiceMonitor(NativePcsc& pcsc, RelayService& service, RelayService::LogFn log)
    : pcsc_(pcsc), service_(service), log_(std::move(log)) {}

ServiceMonitor::~ServiceMonitor() { Stop(); }

void ServiceMonitor::Start() {
  service_.SetMonitorPoke([this] { Poke(); });
  thread_ = std::thread([this] { Run(); });
}

void ServiceMonitor::Stop() {
  if (!thread_.joinable()) return;
  stop_ = true;
  service_.SetMonitorPoke(nullptr);
  Poke();
  thread_.join();
}

void ServiceMonitor::Poke() {
  std::lock_guard lock(mu_);
  if (context_) pcsc_.Cancel(context_);
}

bool ServiceMonitor::Look(NativeHandle ctx, size_t* count) {
  Bytes names;
  const long rv = pcsc_.ListReaders(ctx, nullptr, &names);
  if (rv != 0 && rv != kNativeNoReaders) return false;
  *count = rv == 0 ? CountNames(names) : 0;
  if (rv != 0) names.clear();
  if (names != listed_) {
    // What a watcher of the reader list sees, time-stamped in the log.
    listed_ = names;
    std::string text;
    for (const uint8_t b : names) text += b ? static_cast<char>(b) : '|';
    while (!text.empty() && text.back() == '|') text.pop_back();
    log_("readers listed: " + (text.empty() ? std::string("none") : text));
  }
  return true;
}

void ServiceMonitor::Run() {
  bool lost = false;
  while (!stop_) {
    NativeHandle ctx = 0;
    size_t count = 0;
    if (pcsc_.EstablishContext(kScopeSystem, &ctx) != 0) {
      std::this_thread::sleep_for(kRetry);
      continue;
    }
    // pcscd counts as back once it has answered a listing.
    if (!Look(ctx, &count)) {
      pcsc_.ReleaseContext(ctx);
      std::this_thread::sleep_for(kRetry);
      continue;
    }
    {
      std::lock_guard lock(mu_);
      context_ = ctx;
    }
    if (lost) log_("pcscd is back; the Windows service runs again");
    service_.PcscdBack();
    service_.ReadersSeen(count, false);

    while (!stop_) {
      std::vector<NativeReaderState> pnp(1);
      pnp[0].reader = kPnpReader;
      pnp[0].currentState = static_cast<unsigned long>(count) << 16;
      const long rv = pcsc_.GetStatusChange(ctx, kWaitMs, &pnp);
      if (stop_) break;
      bool changed = false;
      if (rv == 0)
        changed = (pnp[0].eventState & kStateChanged) != 0;
      else if (rv != kNativeTimeout && rv != kNativeCancelled)
        break;  // the context broke: pcscd has gone
      if (!Look(ctx, &count)) break;
      service_.ReadersSeen(count, changed);
    }
    {
      std::lock_guard lock(mu_);
      context_ = 0;
    }
    pcsc_.ReleaseContext(ctx);
    if (stop_) break;
    log_("lost pcscd; waiting for it to come back");
    service_.PcscdLost();
    lost = true;
  }
}

}  // namespace rig::relay
