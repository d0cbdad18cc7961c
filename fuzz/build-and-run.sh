#!/usr/bin/env bash
# Builds the markup fuzz target with clang and runs it for a bounded time.
# Usage: fuzz/build-and-run.sh [SECONDS]   (default 20)
# Build folder: $FUZZ_BUILD_DIR, else build/fuzz. The starting inputs in
# fuzz/corpus are only read; new inputs go to the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-20}
build=${FUZZ_BUILD_DIR:-$here/../build/fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" --target fuzz_markup >"$build/build.log" 2>&1 || {
  cat "$build/build.log" >&2
  exit 1
}

mkdir -p "$build/corpus" "$build/artifacts"
echo "== fuzz_markup for ${seconds} s"
"$build/fuzz_markup" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus" "$here/corpus" 2>"$build/fuzz.log" || {
  status=$?
  tail -60 "$build/fuzz.log" >&2
  echo "fuzz_markup failed (exit $status); inputs in $build/artifacts" >&2
  exit "$status"
}
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/fuzz.log" || true
echo "fuzz_markup: no crash"
