#!/usr/bin/env bash
# Configures and builds one or all of the three builds, or the sanitizer build.
# Usage: build.sh [native|win32|win64|all|sanitize]
# "all" builds native, then win64, then win32: the win32 build embeds the
# native build's firmware container and the win64 build's replug.exe
# (RESTART64) in Reflasher.exe. "sanitize" builds build/sanitize: the native
# unit suites (no rig, no Wine) with AddressSanitizer and UBSan (RF_SANITIZE),
# which ./test.sh runs.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
JOBS=${JOBS:-$(nproc)}

build() {
  local name=$1; shift
  echo "== build $name"
  if [ -f "build/$name/CMakeCache.txt" ]; then
    # Configured before: the cache holds the settings. Passing them again
    # would make CMake warn that the toolchain file went unused.
    cmake "build/$name" >/dev/null
  else
    cmake -S . -B "build/$name" -G Ninja "$@" >/dev/null
  fi
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "build/$name" -j "$JOBS" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
}

native() { build native; }
win32() { build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win32.cmake -DRF_HOST_BUILD_DIR="$PWD/build/native" -DRF_WIN64_BUILD_DIR="$PWD/build/win64"; }
# The suites of the sanitizer build: those that need neither the rig nor Wine.
sanitize() {
  BUILD_TARGETS="firmware_tests ui_tests ui_picture_tests pcsc_tests base_tests app_tests platform_tests fwtools_tests download_tests driver_tests" \
    build sanitize -DRF_SANITIZE=ON -DRF_FUZZ_IN_TESTS=OFF
}
win64() { build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win64.cmake -DRF_HOST_BUILD_DIR="$PWD/build/native"; }

case "$which" in
  native) native ;;
  win32) win32 ;;
  win64) win64 ;;
  all) native; win64; win32 ;;
  sanitize) sanitize ;;
  *) echo "usage: $0 [native|win32|win64|all|sanitize]" >&2; exit 2 ;;
esac
