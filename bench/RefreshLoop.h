// The measuring loop both Refresh benchmarks share: the list is filled once,
// then every iteration is a Refresh that must find no change.
#pragma once
#include <benchmark/benchmark.h>

#include "pcsc/FW_SimplePCSC.h"

namespace rf::bench {

inline void MeasureRefreshWithoutChange(benchmark::State& state, TPCSC& pcsc, int count) {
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

}  // namespace rf::bench
