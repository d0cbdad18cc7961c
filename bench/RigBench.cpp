// What the reader list and the download engine cost against the simulated
// reader rig (a real pcscd serving simulated readers):
//   - a Refresh that finds no change, with 1, 8, 16 and 32 readers attached
//     (pcscd serves at most 16 readers at once: 32 reports why it cannot run);
//   - the identification (QueryInfo) of one reader;
//   - one whole update on the real clock, against the time its mandated
//     pauses and polls take (5 s settle, 20 ms per page, 500 ms per poll
//     pause of the two waits): the ratio shows the engine's own overhead.
// Run as root (the rig needs it): rig_bench [benchmark options].
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RigClient.h"
#include "app/FW_Log.h"
#include "download/FW_Download.h"
#include "firmware/FW_Firmware.h"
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
    description["id"] = "b" + std::to_string(++g_nextDevice);
    if (!g_rig->Plug(description, device, error)) return false;
    ids_.push_back(device->id);
    return true;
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
  pcsc.Refresh(true);
  if (pcsc.Readers().Count() != static_cast<size_t>(count)) {
    state.SkipWithError("the list does not hold every reader");
    return;
  }
  for (auto _ : state) {
    const bool changed = pcsc.Refresh(true);
    benchmark::DoNotOptimize(changed);
    if (changed) {
      state.SkipWithError("the list changed");
      break;
    }
  }
  state.counters["readers"] = count;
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

// The poll pauses of the two waits. The wait for the device in DFU mode logs
// each pass; every pass but the last ends in a 500 ms pause. The wait for the
// returning reader logs only its start and end; its passes (a listing and a
// comparison of names) cost far less than a pause, so its pauses are the
// whole 500 ms steps between the two lines.
int PollPauses(const std::vector<std::string>& lines) {
  auto text = [](const std::string& line) { return line.size() >= 14 ? line.substr(14) : line; };
  auto ms = [](const std::string& line) {
    int h = 0, m = 0, s = 0, z = 0;
    std::sscanf(line.c_str(), "%d:%d:%d:%d", &h, &m, &s, &z);
    return ((h * 60 + m) * 60 + s) * 1000 + z;
  };
  int dfuPasses = 0;
  int waitStart = -1;
  int pauses = 0;
  for (const std::string& line : lines) {
    const std::string t = text(line);
    // A pass logs "no device present", or its readers and an empty line.
    if (t == "no device present" || t.empty()) ++dfuPasses;
    if (t == "Waiting for card reader.") waitStart = ms(line);
    if (t.starts_with("Card reader found: ") && waitStart >= 0) pauses += (ms(line) - waitStart) / 500;
  }
  return pauses + (dfuPasses > 0 ? dfuPasses - 1 : 0);
}

void BM_WholeUpdateOverhead(benchmark::State& state) {
  rf::SetClock(nullptr);  // the real clock
  rf::TFirmware firmware;
  if (!firmware.LoadFromFile(RF_DEFAULT_FIRMWARE) || !firmware.Parse() || firmware.Kind != rf::kFwKindUpdate) {
    state.SkipWithError("cannot load the internal container");
    return;
  }
  Devices devices;
  rig::Plugged device;
  std::string error;
  if (!devices.Plug({{"pid", "3A10"}, {"serial", "BU0001"}, {"firmware", "1.00"}, {"bootloader", "1.3"}}, &device,
                    &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  rf::TPCSC pcsc;
  pcsc.Refresh(true);
  double wallMs = 0;
  double mandatedMs = 0;
  for (auto _ : state) {
    rf::InitLog("/tmp/reflasher-bench-log.txt");
    rf::TDownload download(&pcsc, pcsc.FindReader(device.reader), &firmware);
    int32_t code = -1;
    const uint32_t start = rf::TickMs();
    const bool ok = download.Execute(code);
    const uint32_t elapsed = rf::TickMs() - start;
    if (!ok) {
      state.SkipWithError(("the update failed with code " + std::to_string(code)).c_str());
      break;
    }
    wallMs += elapsed;
    mandatedMs += 5000.0 + download.PageCount * 20.0 + 500.0 * PollPauses(rf::LogLines());
    state.SetIterationTime(elapsed / 1000.0);
  }
  std::remove("/tmp/reflasher-bench-log.txt");
  if (mandatedMs > 0) {
    state.counters["wall_s"] = wallMs / 1000.0 / static_cast<double>(state.iterations());
    state.counters["mandated_s"] = mandatedMs / 1000.0 / static_cast<double>(state.iterations());
    state.counters["ratio"] = wallMs / mandatedMs;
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
