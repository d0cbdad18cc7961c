#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: fuzz/build-and-run.sh [SECONDS [TARGET...]]   (default 20 s, every target)
# Build folder: $FUZZ_BUILD_DIR, else build/fuzz. The starting inputs in
# fuzz/corpus/<target> are only read; new inputs go to the build folder. The
# container target also starts from the containers in $FUZZ_SEEDS_DIR (the
# native build's resources folder) when that is set.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(markup container attached reader)
build=${FUZZ_BUILD_DIR:-$here/../build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1 || {
  cat "$build/build.log" >&2
  exit 1
}

for target in "${targets[@]}"; do
  corpus=$build/corpus-$target
  seeds=$here/corpus/$target
  mkdir -p "$corpus" "$build/artifacts-$target" "$seeds"
  max_len=4096
  if [ "$target" = container ]; then
    max_len=61568
    if [ -n "${FUZZ_SEEDS_DIR:-}" ]; then
      for f in "$FUZZ_SEEDS_DIR"/*.bin; do [ -f "$f" ] && cp "$f" "$corpus/"; done
    fi
  fi
  echo "== fuzz_$target for ${seconds} s"
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=$max_len \
    -print_final_stats=1 -artifact_prefix="$build/artifacts-$target/" \
    "$corpus" "$seeds" 2>"$build/fuzz-$target.log" || {
    status=$?
    tail -60 "$build/fuzz-$target.log" >&2
    echo "fuzz_$target failed (exit $status); inputs in $build/artifacts-$target" >&2
    exit "$status"
  }
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/fuzz-$target.log" || true
  echo "fuzz_$target: no crash"
done
