#!/usr/bin/env bash
# The project's test command: installs what it needs on a fresh Debian 12
# machine, builds the native, win32 and win64 builds and runs every test:
# the native suites (the reader rig's among them), then the Windows programs
# under Wine.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh test

JOBS=${JOBS:-$(nproc)}
export JOBS
./scripts/build.sh all

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}

echo "== Windows programs under Wine"
WINEPREFIX=$(mktemp -d /tmp/rf-wine-driver.XXXXXX)
export WINEPREFIX
# Stop this prefix's wineserver and let it finish before its folder goes.
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
tests/driver/wine/run-wine-checks.sh build/win32 build/win64

echo "== all tests passed"
