#!/usr/bin/env bash
# What the program's window costs while nobody uses it: Reflasher.exe under
# Wine and Xvfb with three simulated readers listed, for SECONDS seconds
# (default 60) with the pointer resting over the window's rows, then as long
# with it away from the window. Prints the CPU time the program's process and
# the Wine server used in each, as a share of one core (goal: at most 0.2 %,
# 12 ticks of 100 Hz in 60 s). A measurement, not a test: run it as root after ./scripts/build.sh all.
# Usage: bench/idle-window-wine.sh [SECONDS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/ui/wine/ui-lib.sh"
seconds=${1:-60}

[ "$(id -u)" = 0 ] || { echo "run as root (the rig's pcscd needs it)" >&2; exit 2; }
RIG_BIN=${RIG_BIN:-$(dirname "$RIG_RELAY_BIN")/../cli/rig}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/idle-window.XXXXXX")
PREFIX=$WORK/prefix
APP=$WORK/app
export RIG_DIR=$WORK/rig
RIG_WINE_TEMPLATE=${RIG_WINE_TEMPLATE:-$RIG_WINE_DIR/template}
RIG_WINE_DIR=$WORK
export RIG_RELAY_PORT=$((37100 + $$ % 800))
export UI_DLLOVERRIDES="winscard=n;mscoree,mshtml="
mkdir -p "$APP"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"

cleanup() {
  [ -n "${UI_PID:-}" ] && kill "$UI_PID" 2>/dev/null
  wine_stop_server "$PREFIX"
  wine_stop_relay
  "$RIG_BIN" stop >/dev/null 2>&1
  wine_stop_xvfb
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rig() { timeout 60 "$RIG_BIN" "$@"; }
plug() {
  printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"%s"}' "$1" "$2" "$3" |
    rig plug - >/dev/null 2>&1 && rig wait "$1" normal --timeout 20000 >/dev/null 2>&1
}
# cpu_ticks PID: user + system clock ticks the process used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

rig start >/dev/null || fatal "the rig started"
plug r1 IDLE-0001 1.00 && plug r2 IDLE-0002 1.01 && plug r3 IDLE-0003 1.00 || fatal "three readers plugged"
ui_prefix "$PREFIX" && wine_install_winscard "$PREFIX" || fatal "the Wine prefix could be made"
wine_start_relay || fatal "the relay started"
wine_start_xvfb || fatal "Xvfb started"

ui_start "$PREFIX" "$APP" C
ui_find_window "$MAIN_TITLE" 90 >/dev/null || fatal "the main window opened"
# The three readers identified and listed.
sleep 15
# of_prefix PATTERN: the newest process matching PATTERN that runs in this
# prefix (other Wine programs may run on the machine).
of_prefix() {
  local pid found=
  for pid in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$PREFIX" && found=$pid
  done
  echo "$found"
}
program=$(of_prefix 'Reflasher.exe')
server=$(of_prefix wineserver)
[ -n "$server" ] || fatal "the prefix's Wine server"
[ -n "$program" ] || fatal "the program's process"
hz=$(getconf CLK_TCK)
main=$(ui_find_window "$MAIN_TITLE" 10) || fatal "the main window"
ui_client "$main" "$MAIN_CLIENT_W" "$MAIN_CLIENT_H" || fatal "the main window's client area"

# measure WHERE: the pointer rests (after a 2 s pause), SECONDS seconds measured.
measure() {
  sleep 2
  local p0 s0 p1 s1
  p0=$(cpu_ticks "$program")
  s0=$(cpu_ticks "$server")
  sleep "$seconds"
  p1=$(cpu_ticks "$program")
  s1=$(cpu_ticks "$server")
  awk -v p=$((p1 - p0)) -v s=$((s1 - s0)) -v hz="$hz" -v t="$seconds" -v where="$1" 'BEGIN {
    printf "idle window, 3 readers, pointer %s, %d s: Reflasher.exe %.2f %% of one core (%d ticks, %.2f s CPU), wineserver %.2f %%\n",
      where, t, 100 * p / hz / t, p, p / hz, 100 * s / hz / t
  }'
}

# Over the rows of the list, still; then far from the window.
ui_move 250 150
measure "over the window"
ui_x xdotool mousemove 5 5
measure "away from the window"
