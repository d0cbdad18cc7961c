// The flash phase (448 pages, a 20 ms pause after each) on a modelled Windows
// timer: a sleep ends on the first timer tick at or after its due time, the
// tick being 15.625 ms by default and 1 ms while the program has asked for
// fine resolution. The scripted PC/SC library answers at once, so the figure
// is the pauses alone; "ratio" is the phase's length over 448 x 20 ms.
//   BM_FlashOnTheWindowsTick/asked   as the program runs (it asks)
//   BM_FlashOnTheWindowsTick/coarse  the same clock ignoring the request
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "base/FW_Log.h"
#include "download/FW_Download.h"
#include "fake/FakePcsc.h"
#include "platform/Clock.h"

namespace {

class WindowsTickClock : public rf::IClock {
public:
  explicit WindowsTickClock(bool honoursRequests) : honours_(honoursRequests) {}
  uint32_t TickMs() override { return static_cast<uint32_t>(now_); }
  void SleepMs(uint32_t ms) override {
    const double tick = (honours_ && fine_ > 0) ? 1.0 : 15.625;
    now_ = std::ceil((now_ + ms) / tick) * tick;
  }
  rf::LocalTime Now() override { return {}; }
  void FineTimer(bool on) override { fine_ += on ? 1 : -1; }
  double Elapsed() const { return now_; }

private:
  bool honours_;
  int fine_ = 0;
  double now_ = 0;
};

void BM_FlashOnTheWindowsTick(benchmark::State& state, bool honours) {
  rf::TFirmware firmware;
  if (!firmware.LoadFromFile(RF_DEFAULT_FIRMWARE) || !firmware.Parse()) {
    state.SkipWithError("no firmware container");
    return;
  }
  const std::filesystem::path log = std::filesystem::temp_directory_path() / "reflasher-timing-bench.txt";
  rf::InitLog(log.string());
  fakepcsc::Reset();
  fakepcsc::Reader& device = fakepcsc::Fake().Add("Corvanex DLA7 DFU Adapter 00 00");
  const fakepcsc::Bytes ok{0x90, 0x00};
  fakepcsc::Bytes version(17, 0);
  version[0] = 1;
  version[1] = 1;
  version[2] = 3;
  version.insert(version.end(), ok.begin(), ok.end());
  device.Apdu({0xE0, 0xFE, 0x00, 0x00, 0x00}, {0, version});
  device.Apdu({0xE0, 0xF0, 0x00, 0x00, 0x00}, {0, ok});
  for (int page = 0; page < 448; ++page) {
    fakepcsc::Bytes command{0xE0, 0xF1, static_cast<uint8_t>((page * 128) >> 8), static_cast<uint8_t>(page * 128),
                            0x80};
    command.insert(command.end(), firmware.Data.begin() + page * 128, firmware.Data.begin() + page * 128 + 128);
    device.Apdu(command, {0, ok});
  }
  fakepcsc::Bytes auth{0xE0, 0xFC, 0x00, 0x00, 0x20};
  auth.insert(auth.end(), firmware.Cmac1.begin(), firmware.Cmac1.end());
  auth.insert(auth.end(), firmware.Cmac2.begin(), firmware.Cmac2.end());
  device.Apdu(auth, {0, ok});
  device.Apdu({0xE0, 0xFF, 0x00, 0x00, 0x00}, {0, ok});

  double ratio = 0;
  for (auto _ : state) {
    WindowsTickClock clock(honours);
    rf::SetClock(&clock);
    rf::TPCSC pcsc(FAKE_PCSC_LIBRARY);
    pcsc.Refresh(false);
    rf::TDownload download(&pcsc, pcsc.FindReader("Corvanex DLA7 DFU Adapter 00 00"), &firmware);
    int32_t code = -1;
    if (!download.UpdateFlash(15, 80, code)) state.SkipWithError("the flash failed");
    rf::SetClock(nullptr);
    ratio = clock.Elapsed() / (448 * 20.0);
    state.counters["phase_ms"] = clock.Elapsed();
  }
  state.counters["ratio"] = ratio;
  std::filesystem::remove(log);
}
BENCHMARK_CAPTURE(BM_FlashOnTheWindowsTick, asked, true)->Iterations(1);
BENCHMARK_CAPTURE(BM_FlashOnTheWindowsTick, coarse, false)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
