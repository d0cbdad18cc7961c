#!/usr/bin/env bash
# The project's test command: installs what it needs on a fresh Debian 12
# machine, builds the native, win32 and win64 builds and the sanitizer build,
# and runs every test: the native suites (the reader rig's among them), the
# Windows programs under Wine, cppcheck over src/, then the native unit
# suites again under AddressSanitizer and UBSan. What runs where and how
# long it takes: tests/README.md.
#
# A test that was skipped, or a test program missing from the run
# (tests/test-programs.txt), fails the run: a skip has not passed.
# RF_ALLOW_SKIPS=1 lets a partial run by hand through (they are still listed).
# Notes the tests leave on a pass (a retried start under Wine, ...) are shown
# at the end.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh test

JOBS=${JOBS:-$(nproc)}
export JOBS
./scripts/build.sh all
./scripts/build.sh sanitize

export RF_TEST_NOTES=$PWD/build/test-notes.txt
: >"$RF_TEST_NOTES"
results=$PWD/build/test-results
rm -rf "$results"
mkdir -p "$results"
status=0
started=$SECONDS

echo "== native tests and the Windows programs under Wine"
# shellcheck disable=SC2086 # CTEST_ARGS: extra options, split on purpose
ctest --test-dir build/native --output-on-failure -j "$JOBS" --output-junit "$results/native.xml" ${CTEST_ARGS:-} || status=1
ctest --test-dir build/native --show-only=json-v1 >"$results/native-tests.json"
native_time=$((SECONDS - started))

echo "== native unit suites under AddressSanitizer and UBSan"
started=$SECONDS
# shellcheck disable=SC2086
ctest --test-dir build/sanitize --output-on-failure -j "$JOBS" --output-junit "$results/sanitize.xml" \
  -L '^(app|base|download|driver|firmware|pcsc|platform|tools|ui)$' -LE '^(wine|rig|deliverable|fuzz)$' \
  ${CTEST_ARGS:-} || status=1
sanitize_time=$((SECONDS - started))

if [ -s "$RF_TEST_NOTES" ]; then
  echo "== notes the tests left (they passed, but look)"
  cat "$RF_TEST_NOTES"
fi

echo "== summary (native and Wine ${native_time} s, sanitizers ${sanitize_time} s)"
summary=(tests/test-summary.py --programs tests/test-programs.txt --ctest-json "$results/native-tests.json")
[ "${RF_ALLOW_SKIPS:-0}" = 1 ] && summary+=(--allow-skips)
python3 "${summary[@]}" native="$results/native.xml" sanitize="$results/sanitize.xml" || status=1
if [ $status = 0 ]; then
  echo "== all tests passed"
else
  echo "== the tests did not pass"
fi
exit $status
