// What the log costs: the bytes a long silent run writes for its log against
// the log's final size, and the start-up of the program with a container whose
// product list is the longest the format holds (one log line per product id).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/FW_Log.h"
#include "app/FW_Main.h"
#include "app/FW_MainView.h"
#include "firmware/FW_Firmware.h"

namespace {

namespace fs = std::filesystem;

// The bytes this process has handed to write() so far (Linux).
uint64_t BytesWritten() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

fs::path Scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("reflasher-log-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

// The lines of one reader's update in a silent run: its block, 448 page lines
// and the rest of a successful update.
void LogOneUpdate(int reader) {
  rf::Log("");
  rf::Log("#########################################################");
  rf::Log("Starting FW download, device = Corvanex VELDA 310 F (RF" + std::to_string(1000 + reader) + ") 00 00");
  for (const char* line : {"  Device type = Vantor 310 F", "  Device driver = V4.2", "  Device firmware = V1.00",
                           "  Device PID = 3A10", "  Device VID = F1A9", "Switching device to DFU mode",
                           "Device connected", "Waiting for DFU device", "Present devices: 16",
                           "Present DFU devices: 0", "DFU device found (2)", "Bootloader = V1.3", "Updating Flash",
                           "SCardTransmit (F0) succeeded", "Total pages: 448"})
    rf::Log(line);
  for (int page = 0; page < 448; ++page) rf::Log("Page " + std::to_string(page) + ": OK");
  for (const char* line : {"SCardTransmit (FC) succeeded", "SCardTransmit (FF) succeeded",
                           "Flash successfully updated", "Waiting for card reader.",
                           "Card reader found: Corvanex VELDA 310 F (RF1000) 00 00", "Updating EEPROM",
                           "EEPROM successfully updated", "Firmware successfully updated."})
    rf::Log(line);
}

// A 16-reader silent run's log: bytes written per byte of the final file.
void BM_SixteenReaderSilentRunLog(benchmark::State& state) {
  const fs::path log = Scratch("QMRFWULG.txt");
  double ratio = 0;
  double size = 0;
  for (auto _ : state) {
    rf::InitLog(log.string());
    const uint64_t before = BytesWritten();
    for (int reader = 0; reader < 16; ++reader) LogOneUpdate(reader);
    rf::FinishLog();
    const uint64_t written = BytesWritten() - before;
    size = static_cast<double>(fs::file_size(log));
    ratio = static_cast<double>(written) / size;
  }
  state.counters["final_bytes"] = size;
  state.counters["written_per_final_byte"] = ratio;
  fs::remove_all(log.parent_path());
}
BENCHMARK(BM_SixteenReaderSilentRunLog)->Unit(benchmark::kMillisecond)->Iterations(3);

// An update container whose trailer sits 100 bytes in, so that its product
// list fills the rest: 30,692 distinct ids, each logged at start-up.
std::vector<uint8_t> LargestProductListContainer(size_t* count) {
  std::vector<uint8_t> data(rf::kMaxContainerSize, 0);
  const size_t e = 100;
  const std::string eprom = "EPROMVALID";
  std::copy(eprom.begin(), eprom.end(), data.begin() + e);
  data[e + rf::kTrailerVersionMajor] = 1;
  data[e + rf::kTrailerVersionMinor] = 1;
  data[e + rf::kTrailerVendorId] = 0xA9;
  data[e + rf::kTrailerVendorId + 1] = 0xF1;
  const std::string sec = "SECVALID";
  std::copy(sec.begin(), sec.end(), data.end() - static_cast<std::ptrdiff_t>(sec.size()));
  const size_t first = e + rf::kTrailerProductIds;
  const size_t last = data.size() - sec.size() - 2;  // the terminating 0000 stays
  *count = 0;
  for (size_t pos = first; pos + 2 <= last; pos += 2) {
    const uint16_t id = static_cast<uint16_t>(1 + *count);
    data[pos] = static_cast<uint8_t>(id);
    data[pos + 1] = static_cast<uint8_t>(id >> 8);
    ++*count;
  }
  return data;
}

class TQuietView : public rf::IMainView {
public:
  void ShowError(const std::string&, const rf::TMessageLinkHandler&) override {}
  void ShowInformation(const std::string&, const rf::TMessageLinkHandler&) override {}
};

// The program's start-up in silent mode with that container and no reader.
void BM_StartupWithTheLargestProductList(benchmark::State& state) {
  size_t count = 0;
  const std::vector<uint8_t> container = LargestProductListContainer(&count);
  const fs::path file = Scratch("largest.bin");
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  rf::TFirmware check;
  if (!check.LoadFromBytes(container) || !check.Parse() || check.ProductIds.size() != count) {
    state.SkipWithError("the container does not parse");
    return;
  }
  const fs::path cwd = fs::current_path();
  fs::current_path(file.parent_path());
  for (auto _ : state) {
    rf::InitLog(Scratch("QMRFWULG.txt").string());
    TQuietView view;
    rf::TMainEnvironment env;
    env.Parameters = {file.filename().string(), "/s"};
    env.ProgramFile = Scratch("program").string();
    env.NewReaderList = [] { return std::make_unique<rf::TPCSC>(FAKE_PCSC_LIBRARY); };
    rf::TFWTestForm form(std::move(env), view);
    benchmark::DoNotOptimize(form.FormCreate());
    form.FormDestroy();
  }
  fs::current_path(cwd);
  state.counters["product_ids"] = static_cast<double>(count);
  fs::remove_all(file.parent_path());
}
BENCHMARK(BM_StartupWithTheLargestProductList)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
