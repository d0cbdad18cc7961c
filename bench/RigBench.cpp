// What the reader list and the download engine cost against the simulated
// reader rig (a real pcscd serving simulated readers):
//   - a Refresh that finds no change, with 1, 8, 16 and 32 readers attached
//     (pcscd serves at most 16 readers at once: 32 reports why it cannot run);
//   - the identification (QueryInfo) of one reader;
//   - one whole update on the real clock, against the time its mandated
//     pauses and polls take (5 s settle, 20 ms per page, 500 ms per poll
//     pause of the two waits): the ratio shows the engine's own overhead;
//     the counters split the wall time into its phases (switch and wait for
//     the device in DFU mode, settle, flash, wait for the returning reader,
//     EEPROM) and give the number of poll pauses.
// Run as root (the rig needs it): rig_bench [benchmark options]. list_bench
// gives the Refresh figure without pcscd, 32 readers included.
// The whole update alone: rig_bench --benchmark_filter=WholeUpdate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RigClient.h"
#include "app/FW_Log.h"
#include "download/FW_Download.h"
#include "firmware/FW_Firmware.h"
#include "RefreshLoop.h"
#include "pcsc/FW_SimplePCSC.h"
#include "platform/Clock.h"

namespace {

using nlohmann::json;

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

// The real clock, metered: the time spent in plain sleeps while the engine
// waits for the returning reader (that wait logs nothing between its first
// and its last line, so its poll pauses are counted from the time it slept).
class MeteredClock : public rf::IClock {
public:
  uint32_t TickMs() override { return rf::SystemClock().TickMs(); }
  void SleepMs(uint32_t ms) override {
    const auto start = std::chrono::steady_clock::now();
    rf::SystemClock().SleepMs(ms);
    const std::vector<std::string>& lines = rf::LogLines();
    if (!lines.empty() && lines.back().ends_with("  Waiting for card reader.")) {
      returnWaitSleptUs += std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                               .count();
    }
  }
  rf::LocalTime Now() override { return rf::SystemClock().Now(); }
  int64_t returnWaitSleptUs = 0;
};

// Milliseconds of the day of a log line's time stamp.
int StampMs(const std::string& line) {
  int h = 0, m = 0, s = 0, z = 0;
  std::sscanf(line.c_str(), "%d:%d:%d:%d", &h, &m, &s, &z);
  return ((h * 60 + m) * 60 + s) * 1000 + z;
}

// The time stamp of the first log line with this text (or starting with it), -1 without one.
int FirstStamp(const std::vector<std::string>& lines, const std::string& text, bool prefix = false) {
  for (const std::string& line : lines) {
    const std::string t = line.size() >= 14 ? line.substr(14) : line;
    if (prefix ? t.starts_with(text) : t == text) return StampMs(line);
  }
  return -1;
}

// The passes of the wait for the device in DFU mode: each logs "no device
// present", or its readers and an empty line. Every pass but the last ends in
// a 500 ms pause.
int DfuWaitPauses(const std::vector<std::string>& lines) {
  int passes = 0;
  for (const std::string& line : lines) {
    const std::string t = line.size() >= 14 ? line.substr(14) : line;
    if (t == "no device present" || t.empty()) ++passes;
  }
  return passes > 0 ? passes - 1 : 0;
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
  double mandatedMs = 0;
  // Where the time goes, summed over the runs (ms): detach and the wait for the
  // device in DFU mode, the settle pause, the flash, the wait for the returning
  // reader, the EEPROM records.
  double switchMs = 0, settleMs = 0, flashMs = 0, returnMs = 0, eepromMs = 0, polls = 0;
  for (auto _ : state) {
    rf::InitLog("/tmp/reflasher-bench-log.txt");
    clock.returnWaitSleptUs = 0;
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
    const int returnPauses = static_cast<int>(std::lround(clock.returnWaitSleptUs / 1000.0 / rf::kDlPollInterval));
    const int pauses = DfuWaitPauses(lines) + returnPauses;
    wallMs += elapsed;
    mandatedMs += rf::kDlDfuSettle + download.PageCount * static_cast<double>(rf::kDlPagePause) +
                  static_cast<double>(rf::kDlPollInterval) * pauses;
    polls += pauses;
    const int tStart = FirstStamp(lines, "Switching device to DFU mode");
    const int tFound = FirstStamp(lines, "DFU device found", true);
    const int tBoot = FirstStamp(lines, "Bootloader = ", true);
    const int tFlash = FirstStamp(lines, "Updating Flash");
    const int tFlashed = FirstStamp(lines, "Flash successfully updated");
    const int tBack = FirstStamp(lines, "Card reader found: ", true);
    const int tDone = FirstStamp(lines, "EEPROM successfully updated");
    switchMs += tFound - tStart;
    settleMs += tBoot - tFound;
    flashMs += tFlashed - tFlash;
    returnMs += tBack - tFlashed;
    eepromMs += tDone - tBack;
    state.SetIterationTime(elapsed / 1000.0);
  }
  std::remove("/tmp/reflasher-bench-log.txt");
  rf::SetClock(nullptr);
  if (mandatedMs > 0) {
    const double runs = static_cast<double>(state.iterations());
    state.counters["wall_s"] = wallMs / 1000.0 / runs;
    state.counters["mandated_s"] = mandatedMs / 1000.0 / runs;
    state.counters["ratio"] = wallMs / mandatedMs;
    state.counters["polls"] = polls / runs;
    state.counters["switch_s"] = switchMs / 1000.0 / runs;
    state.counters["settle_s"] = settleMs / 1000.0 / runs;
    state.counters["flash_s"] = flashMs / 1000.0 / runs;
    state.counters["return_s"] = returnMs / 1000.0 / runs;
    state.counters["eeprom_s"] = eepromMs / 1000.0 / runs;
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
