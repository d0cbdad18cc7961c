#!/usr/bin/env bash
# Runs the platform pieces, the driver environment and the restart tool under
# Wine.
# Usage: run-wine-checks.sh <win32 build dir> <win64 build dir>
# WINEPREFIX: the prefix to use (default /tmp/rf-driver-prefix; created when
# missing). The prefix gets fake USB devices of the maker under
# HKLM\System\CurrentControlSet\Enum\USB: use a throw-away one.
set -euo pipefail
win32=$(cd "${1:?win32 build dir}" && pwd)
win64=$(cd "${2:?win64 build dir}" && pwd)
export WINEPREFIX=${WINEPREFIX:-/tmp/rf-driver-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

check=$win32/tests/driver/wine/driver_wine_check.exe
platform_check=$win32/tests/platform/wine/platform_wine_check.exe
replug32=$win32/src/tools/replug/replug.exe
replug64=$win64/src/tools/replug/replug.exe
for f in "$check" "$platform_check" "$replug32" "$replug64"; do
  [[ -f $f ]] || { echo "missing $f" >&2; exit 2; }
done
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== creating Wine prefix $WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  wineserver -w
fi

failures=0
pass() { echo "ok    $*"; }
fail() { echo "FAIL  $*"; failures=$((failures + 1)); }
expect() {  # expect <what> <wanted> <got>
  if [[ $2 == "$3" ]]; then pass "$1"; else fail "$1: wanted $2, got $3"; fi
}

echo "== platform pieces (journal store, run lock, files, private folder)"
if wine "$platform_check"; then
  pass "platform checks"
else
  fail "platform checks"
fi

tool=$(winepath -w "$replug64")
app_defaults='HKCU\Software\Wine\AppDefaults\driver_wine_check.exe'

echo "== driver environment, Windows 10 (32-bit program on 64-bit Wine)"
if wine "$check" --restart64 "$tool" --parameters 'Device Parameters\WUDFUsbccidDriver' --expect-wow64; then
  pass "driver checks (Windows 10)"
else
  fail "driver checks (Windows 10)"
fi

echo "== driver environment, Windows Vista"
wine reg add "$app_defaults" /v Version /d vista /f >/dev/null 2>&1
if wine "$check" --restart64 "$tool" --parameters 'Device Parameters' --expect-wow64; then
  pass "driver checks (Vista)"
else
  fail "driver checks (Vista)"
fi
wine reg delete "$app_defaults" /f >/dev/null 2>&1 || true

# The fake devices written above stay: three of them (the composite parent of
# 3A20 and its two interfaces) contain the pattern for 3A20. Wine's SetupAPI
# reports every property-change request it gets, so the requests are counted.
restart_requests() {
  WINEDEBUG=fixme+setupapi,trace+setupapi wine "$@" 2>&1 | grep -c 'SetupDiSetClassInstallParamsW' || true
}
# Wine's own services enumerate too (by the ROOT enumerator); the tool asks
# for all classes without an enumerator.
list_reads() {
  WINEDEBUG=trace+setupapi wine "$@" 2>&1 | grep -c 'SetupDiGetClassDevsExW (null) (null)' || true
}
run_rc() {
  set +e
  wine "$@" >/dev/null 2>&1
  local rc=$?
  set -e
  echo "$rc"
}
long_pid=$(printf 'A%.0s' $(seq 1 183))  # "USB\VID_F1A9&PID_" + 183 = 200 characters
fit_pid=$(printf 'A%.0s' $(seq 1 182))   # 199 characters

for arch in 32 64; do
  replug=replug$arch
  exe=${!replug}
  echo "== replug ($arch-bit)"
  expect "replug$arch without arguments exits 1" 1 "$(run_rc "$exe")"
  expect "replug$arch 3A20 exits 0" 0 "$(run_rc "$exe" 3A20)"
  expect "replug$arch 3A20 reads the device list once" 1 "$(list_reads "$exe" 3A20)"
  expect "replug$arch 3A20 restarts parent and interfaces" 3 "$(restart_requests "$exe" 3A20)"
  expect "replug$arch 3A20 F1A9 restarts the same" 3 "$(restart_requests "$exe" 3A20 F1A9)"
  expect "replug$arch 3A20 f1a9 matches nothing" 0 "$(restart_requests "$exe" 3A20 f1a9)"
  expect "replug$arch 3A20 f1a9 exits 0" 0 "$(run_rc "$exe" 3A20 f1a9)"
  expect "replug$arch 3A2 matches as a substring" 3 "$(restart_requests "$exe" 3A2)"
  expect "replug$arch 3A99 matches nothing" 0 "$(restart_requests "$exe" 3A99)"
  expect "replug$arch with a 199-character pattern exits 0" 0 "$(run_rc "$exe" "$fit_pid")"
  rc=$(run_rc "$exe" "$long_pid")
  if [[ $rc != 0 ]]; then pass "replug$arch with a 200-character pattern exits non-zero ($rc)"; else fail "replug$arch long pattern exited 0"; fi
  expect "replug$arch with a 200-character pattern reads no device list" 0 "$(list_reads "$exe" "$long_pid")"
  expect "replug$arch with a long vendor id reads no device list" 0 "$(list_reads "$exe" 3A20 "$long_pid")"
done

if [[ $failures -ne 0 ]]; then
  echo "== $failures driver check(s) under Wine failed"
  exit 1
fi
echo "== all driver checks under Wine passed"
