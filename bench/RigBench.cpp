// What the reader list and the download engine cost against the simulated
// reader rig (a real pcscd serving simulated readers):
//   - a Refresh that finds no change, with 1, 8, 16 and 32 readers attached
//     (pcscd serves at most 16 readers at once: 32 reports why it cannot run);
//   - the identification (QueryInfo) of one reader;
//   - one whole update on the real clock, against its floor measured in the
//     same run: the 5 s settle pause, each page's 20 ms pause and round trip,
//     and the device's two re-enumerations (from the detach, and from the
//     flash's end, until a watcher on a context of its own sees the device
//     listed); the ratio shows what the engine adds (how late it finds the
//     device, the identification, the EEPROM records, oversleeping).
// Run as root (the rig needs it): rig_bench [benchmark options]. list_bench
// gives the Refresh figure without pcscd, 32 readers included.
// The whole update alone: rig_bench --benchmark_filter=WholeUpdate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RigClient.h"
#include "base/FW_Log.h"
#include "download/FW_Download.h"
#include "firmware/FW_Firmware.h"
#include "RefreshLoop.h"
#include "pcsc/FW_SimplePCSC.h"
#include "platform/Clock.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

rig::RigClient* g_rig = nullptr;
int g_nextDevice = 0;

// Devices plugged for one benchmark, unplugged when it ends.
class Devices {
public:
  ~Devices() {
    for (const std::string& id : ids_) g_rig->Unplug(id, nullptr);
  }
  bool Plug(json description, rig::Plugged* device, std::string* error) {
    const std::string id = "b" + std::to_string(++g_nextDevice);
    description["id"] = id;
    // A device that pcscd did not pick up in time is still on the rig's bus
    // and may be served later: it goes with the others.
    ids_.push_back(id);
    return g_rig->Plug(description, device, error);
  }

private:
  std::vector<std::string> ids_;
};

// Product ids the rig's driver bundle names, so that pcscd serves each reader.
const char* const kProducts[] = {"3A10", "3A11", "3A20", "3A21", "3A50", "3B10", "3B11", "3B12"};

json Reader(int index) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "BN%04d", index);
  return {{"pid", kProducts[index % 8]}, {"serial", serial}, {"firmware", "1.00"}};
}

void BM_RefreshWithoutChange(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Devices devices;
  for (int i = 0; i < count; ++i) {
    rig::Plugged device;
    std::string error;
    if (!devices.Plug(Reader(i), &device, &error)) {
      state.SkipWithError(("reader " + std::to_string(i + 1) + " of " + std::to_string(count) +
                           " not served: " + error)
                              .c_str());
      return;
    }
  }
  rf::TPCSC pcsc;
  rf::bench::MeasureRefreshWithoutChange(state, pcsc, count);
}
BENCHMARK(BM_RefreshWithoutChange)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

void BM_QueryInfo(benchmark::State& state) {
  Devices devices;
  rig::Plugged device;
  std::string error;
  if (!devices.Plug({{"pid", "3A10"}, {"serial", "BQ0001"}, {"firmware", "1.00"}}, &device, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  rf::TPCSC pcsc;
  pcsc.Refresh(false);
  rf::TPCSCReader* reader = pcsc.FindReader(device.reader);
  if (!reader || reader->UpdateKind != 2) {
    state.SkipWithError("the reader was not identified");
    return;
  }
  for (auto _ : state) {
    reader->QueryInfo();
    benchmark::DoNotOptimize(reader->FirmwareMajor);
  }
}
BENCHMARK(BM_QueryInfo)->Unit(benchmark::kMicrosecond);

// The real clock, metered: every page pause of the flash (a 20 ms sleep), when
// it began and ended (ms of the day, fractions kept).
class MeteredClock : public rf::IClock {
public:
  uint32_t TickMs() override { return rf::SystemClock().TickMs(); }
  void SleepMs(uint32_t ms) override {
    const double begin = NowMs();
    rf::SystemClock().SleepMs(ms);
    if (ms == rf::kDlPagePause) pauses.push_back({begin, NowMs()});
  }
  rf::LocalTime Now() override { return rf::SystemClock().Now(); }
  void FineTimer(bool on) override { rf::SystemClock().FineTimer(on); }

  static double NowMs() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    const double frac = static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    return ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) * 1000.0 + frac / 1000.0;
  }
  struct Pause {
    double begin, end;
  };
  std::vector<Pause> pauses;
};

// Watches the reader list on a context of its own while an update runs: when
// a device in DFU mode, and a reader in normal mode, were first listed after a
// given moment. That is when the device's re-enumerations end, whatever the
// engine does.
class ListWatcher {
public:
  ListWatcher() : thread_([this] { Run(); }) {}
  ~ListWatcher() {
    stop_ = true;
    thread_.join();
  }
  // The first moment (ms of the day) after `after` at which a reader of this kind was listed; -1 when never.
  double FirstListed(bool dfu, double after) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Event& e : events_)
      if (e.ms >= after && (dfu ? e.dfuListed : e.normalListed)) return e.ms;
    return -1;
  }

private:
  struct Event {
    double ms;
    bool dfuListed, normalListed;
  };
  void Run() {
    rf::TPCSC list;
    while (!stop_) {
      std::vector<std::string> names;
      list.ListReaders(names);
      Event e{MeteredClock::NowMs(), false, false};
      for (const std::string& name : names) {
        const bool dfu = name.find("DLA7 ") != std::string::npos && name.find("DFU ") != std::string::npos;
        (dfu ? e.dfuListed : e.normalListed) = true;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
      }
      if (list.WaitForListChange(100) == rf::TPCSC::TListWait::Unavailable) std::this_thread::sleep_for(5ms);
    }
  }
  std::mutex mutex_;
  std::vector<Event> events_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The time stamp of the first log line with this text (or starting with it), -1 without one.
int FirstStamp(const std::vector<std::string>& lines, const std::string& text, bool prefix = false) {
  for (const std::string& line : lines) {
    const std::string t = line.size() >= 14 ? line.substr(14) : line;
    if (prefix ? t.starts_with(text) : t == text) {
      int h = 0, m = 0, s = 0, z = 0;
      std::sscanf(line.c_str(), "%d:%d:%d:%d", &h, &m, &s, &z);
      return ((h * 60 + m) * 60 + s) * 1000 + z;
    }
  }
  return -1;
}

void BM_WholeUpdateOverhead(benchmark::State& state) {
  MeteredClock clock;
  rf::SetClock(&clock);  // the real clock
  rf::TFirmware firmware;
  if (!firmware.LoadFromFile(RF_DEFAULT_FIRMWARE) || !firmware.Parse() || firmware.Kind != rf::kFwKindUpdate) {
    state.SkipWithError("cannot load the internal container");
    rf::SetClock(nullptr);
    return;
  }
  Devices devices;
  rig::Plugged device;
  std::string error;
  if (!devices.Plug({{"pid", "3A10"}, {"serial", "BU0001"}, {"firmware", "1.00"}, {"bootloader", "1.3"}}, &device,
                    &error)) {
    state.SkipWithError(error.c_str());
    rf::SetClock(nullptr);
    return;
  }
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  double wallMs = 0;
  double floorMs = 0;
  // Where the time goes, summed over the runs (ms): the device's two
  // re-enumerations as the watcher saw them, the engine's latency after each
  // (until it had found the device), the settle pause, the flash with the sum
  // of its pages' round trips, the EEPROM records.
  double dfuArrivalMs = 0, dfuLatencyMs = 0, settleMs = 0, flashMs = 0, roundTripsMs = 0, backArrivalMs = 0,
         backLatencyMs = 0, eepromMs = 0;
  for (auto _ : state) {
    rf::InitLog("/tmp/reflasher-bench-log.txt");
    clock.pauses.clear();
    ListWatcher watcher;
    rf::TDownload download(&pcsc, pcsc.FindReader(device.reader), &firmware);
    int32_t code = -1;
    const uint32_t start = rf::TickMs();
    const bool ok = download.Execute(code);
    const uint32_t elapsed = rf::TickMs() - start;
    if (!ok) {
      state.SkipWithError(("the update failed with code " + std::to_string(code)).c_str());
      break;
    }
    const std::vector<std::string>& lines = rf::LogLines();
    const int tDetached = FirstStamp(lines, "Waiting for DFU device");
    const int tFound = FirstStamp(lines, "DFU device found", true);
    const int tBoot = FirstStamp(lines, "Bootloader = ", true);
    const int tFlash = FirstStamp(lines, "Updating Flash");
    const int tFlashed = FirstStamp(lines, "Flash successfully updated");
    const int tBack = FirstStamp(lines, "Card reader found: ", true);
    const int tDone = FirstStamp(lines, "EEPROM successfully updated");
    const double dfuListed = watcher.FirstListed(true, tDetached);
    const double backListed = watcher.FirstListed(false, tFlashed);
    if (dfuListed < 0 || backListed < 0) {
      state.SkipWithError("the watcher missed a re-enumeration");
      break;
    }
    // A page's round trip: from the end of the pause before it (or the flash's
    // start) to the beginning of its own pause.
    double roundTrips = 0;
    for (size_t i = 0; i < clock.pauses.size(); ++i)
      roundTrips += clock.pauses[i].begin - (i == 0 ? tFlash : clock.pauses[i - 1].end);
    const double pages = static_cast<double>(download.PageCount);
    wallMs += elapsed;
    floorMs += rf::kDlDfuSettle + pages * rf::kDlPagePause + roundTrips + (dfuListed - tDetached) +
               (backListed - tFlashed);
    dfuArrivalMs += dfuListed - tDetached;
    dfuLatencyMs += tFound - dfuListed;
    settleMs += tBoot - tFound;
    flashMs += tFlashed - tFlash;
    roundTripsMs += roundTrips;
    backArrivalMs += backListed - tFlashed;
    backLatencyMs += tBack - backListed;
    eepromMs += tDone - tBack;
    state.SetIterationTime(elapsed / 1000.0);
  }
  std::remove("/tmp/reflasher-bench-log.txt");
  rf::SetClock(nullptr);
  if (floorMs > 0) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wallMs / 1000.0 / runs;
    state.counters["floor_s"] = floorMs / 1000.0 / runs;
    state.counters["ratio"] = wallMs / floorMs;
    state.counters["dfu_arrival_ms"] = dfuArrivalMs / runs;
    state.counters["dfu_found_after_ms"] = dfuLatencyMs / runs;
    state.counters["settle_s"] = settleMs / 1000.0 / runs;
    state.counters["flash_s"] = flashMs / 1000.0 / runs;
    state.counters["page_round_trips_s"] = roundTripsMs / 1000.0 / runs;
    state.counters["back_arrival_ms"] = backArrivalMs / runs;
    state.counters["back_found_after_ms"] = backLatencyMs / runs;
    state.counters["eeprom_ms"] = eepromMs / runs;
  }
}
BENCHMARK(BM_WholeUpdateOverhead)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The rig first: libpcsclite reads the rig's socket name at its first call.
  std::string error;
  std::unique_ptr<rig::RigClient> rig = rig::RigClient::Start(&error);
  if (!rig) {
    std::fprintf(stderr, "the rig did not start: %s\n", error.c_str());
    return 1;
  }
  g_rig = rig.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_rig = nullptr;
  rig->Stop();
  return 0;
}
