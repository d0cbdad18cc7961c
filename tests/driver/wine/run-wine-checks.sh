#!/usr/bin/env bash
# Runs the platform pieces, the driver environment and the restart tool under
# Wine, in a fresh prefix of its own (the checks write fake USB devices of the
# maker under HKLM\System\CurrentControlSet\Enum\USB).
# Usage: run-wine-checks.sh <win32 build dir> <win64 build dir>
# Run by CTest (driver_wine, label wine); exits 77 (skipped) when Wine or a
# build is missing. Settings of the prefix template: tests/rig/wine/wine-lib.sh.
set -uo pipefail
# shellcheck source=../../wine/wine-test.sh
source "$(dirname "$0")/../../wine/wine-test.sh"

wt_need wine wineserver winepath
win32=${1:?win32 build dir}
win64=${2:?win64 build dir}
check_exe=$win32/tests/driver/wine/driver_wine_check.exe
platform_check=$win32/tests/platform/wine/platform_wine_check.exe
replug32=$win32/src/tools/replug/replug.exe
replug64=$win64/src/tools/replug/replug.exe
wt_need_files "$check_exe" "$platform_check" "$replug32" "$replug64"

# Everything started stops on exit, or through the watchdog when the test is
# killed outright (wt_begin).
wt_begin driver-wine
# The prefix beside the template, whose system folders it shares by hard links.
mkdir -p "$(dirname "$RIG_WINE_TEMPLATE")"
WINEPREFIX=$(mktemp -d "$(dirname "$RIG_WINE_TEMPLATE")/driver-prefix.XXXXXX")
wine_track remove "$WINEPREFIX"
wine_new_prefix "$WINEPREFIX" || fatal "a fresh Wine prefix"
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# check_equal DESCRIPTION WANTED GOT
check_equal() {
  if [[ $2 == "$3" ]]; then ok "$1"; else not_ok "$1: wanted $2, got $3"; fi
}

echo "# platform pieces (journal store, run lock, files, private folder)"
check "platform checks" wine "$platform_check"

tool=$(winepath -w "$replug64")
app_defaults='HKCU\Software\Wine\AppDefaults\driver_wine_check.exe'

echo "# driver environment, Windows 10 (32-bit program on 64-bit Wine)"
check "driver checks (Windows 10)" wine "$check_exe" --restart64 "$tool" --parameters 'Device Parameters\WUDFUsbccidDriver' --expect-wow64

echo "# driver environment, Windows Vista"
wine reg add "$app_defaults" /v Version /d vista /f >/dev/null 2>&1
check "driver checks (Vista)" wine "$check_exe" --restart64 "$tool" --parameters 'Device Parameters' --expect-wow64
wine reg delete "$app_defaults" /f >/dev/null 2>&1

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
  wine "$@" >/dev/null 2>&1
  echo $?
}
long_pid=$(printf 'A%.0s' $(seq 1 183))  # "USB\VID_F1A9&PID_" + 183 = 200 characters
fit_pid=$(printf 'A%.0s' $(seq 1 182))   # 199 characters

for arch in 32 64; do
  replug=replug$arch
  exe=${!replug}
  echo "# replug ($arch-bit)"
  check_equal "replug$arch without arguments exits 1" 1 "$(run_rc "$exe")"
  check_equal "replug$arch 3A20 exits 0" 0 "$(run_rc "$exe" 3A20)"
  check_equal "replug$arch 3A20 reads the device list once" 1 "$(list_reads "$exe" 3A20)"
  check_equal "replug$arch 3A20 restarts parent and interfaces" 3 "$(restart_requests "$exe" 3A20)"
  check_equal "replug$arch 3A20 F1A9 restarts the same" 3 "$(restart_requests "$exe" 3A20 F1A9)"
  check_equal "replug$arch 3A20 f1a9 matches nothing" 0 "$(restart_requests "$exe" 3A20 f1a9)"
  check_equal "replug$arch 3A20 f1a9 exits 0" 0 "$(run_rc "$exe" 3A20 f1a9)"
  check_equal "replug$arch 3A2 matches as a substring" 3 "$(restart_requests "$exe" 3A2)"
  check_equal "replug$arch 3A99 matches nothing" 0 "$(restart_requests "$exe" 3A99)"
  check_equal "replug$arch with a 199-character pattern exits 0" 0 "$(run_rc "$exe" "$fit_pid")"
  rc=$(run_rc "$exe" "$long_pid")
  if [[ $rc != 0 ]]; then ok "replug$arch with a 200-character pattern exits non-zero ($rc)"; else not_ok "replug$arch long pattern exited 0"; fi
  check_equal "replug$arch with a 200-character pattern reads no device list" 0 "$(list_reads "$exe" "$long_pid")"
  check_equal "replug$arch with a long vendor id reads no device list" 0 "$(list_reads "$exe" 3A20 "$long_pid")"
done

wt_finish
