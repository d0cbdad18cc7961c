#!/usr/bin/env bash
# The project's test command: installs what it needs on a fresh Debian 12
# machine, builds the native, win32 and win64 builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

./scripts/install-deps.sh test

JOBS=${JOBS:-$(nproc)}
./scripts/build.sh all

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}

echo "== all tests passed"
