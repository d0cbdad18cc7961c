#!/usr/bin/env bash
# Configures and builds one or all of the three builds.
# Usage: build.sh [native|win32|win64|all]
# "all" builds native, then win64, then win32: the win32 build embeds the
# native build's firmware container and the win64 build's replug.exe
# (RESTART64) in Reflasher.exe.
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
  cmake --build "build/$name" -j "$JOBS"
}

native() { build native; }
win32() { build win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win32.cmake -DRF_HOST_BUILD_DIR="$PWD/build/native" -DRF_WIN64_BUILD_DIR="$PWD/build/win64"; }
win64() { build win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win64.cmake -DRF_HOST_BUILD_DIR="$PWD/build/native"; }

case "$which" in
  native) native ;;
  win32) win32 ;;
  win64) win64 ;;
  all) native; win64; win32 ;;
  *) echo "usage: $0 [native|win32|win64|all]" >&2; exit 2 ;;
esac
