// What a Refresh that finds no change costs the reader list itself, without
// pcscd: the scripted PC/SC library of the smart-card tests answers the
// listing from memory, so what remains is the list's own work (two listing
// calls, splitting the names, comparing them with the list). pcscd serves at
// most 16 readers at once, so the 32-reader figure exists only here; rig_bench
// gives the same measure through pcscd for 1, 8 and 16 readers.
// Run: list_bench [benchmark options] (no rig, no root needed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ReaderScripts.h"
#include "fake/FakePcsc.h"
#include "RefreshLoop.h"
#include "pcsc/FW_SimplePCSC.h"

namespace {

void BM_RefreshWithoutChangeScripted(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  fakepcsc::Reset();
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Corvanex VELDA 310 F (BN%04d) %02d 00", i, i);
    rf::AddMakerReader(name);
  }
  rf::TPCSC pcsc(FAKE_PCSC_LIBRARY);
  rf::bench::MeasureRefreshWithoutChange(state, pcsc, count);
}
BENCHMARK(BM_RefreshWithoutChangeScripted)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
