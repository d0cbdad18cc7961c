#!/usr/bin/env bash
# Stops what a Wine test started, from the list the test keeps (wine-test.sh,
# wine_track): one line per piece, "prefix DIR" (its wineserver and every
# program in it), "rig DIR RIG-COMMAND" (the rig daemon and its pcscd),
# "pid PID START-TIME" (Xvfb, the relay) and "remove PATH".
#
#   stop-started.sh LIST                 stops them now (the test's own exit)
#   stop-started.sh --after PID LIST     waits until process PID is gone, then
#                                        stops them: the watchdog of a test
#                                        killed outright (a time-out), whose
#                                        own clean-up never ran
#
# Prefixes go first, so their programs end while the rig still answers; then
# the rest in the reverse order of their start. A process id is only killed
# while it names the process that was started (same start time).
set -u

if [ "${1:-}" = --after ]; then
  watched=$2
  shift 2
  echo $$ >"$1.watchdog"
  while kill -0 "$watched" 2>/dev/null; do sleep 1; done
  [ -f "$1" ] || exit 0
fi
list=$1
[ -f "$list" ] || exit 0

start_time() { awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null; }

stop_pid() {
  local pid=$1 started=$2 i
  [ -n "$pid" ] && [ "$(start_time "$pid")" = "$started" ] || return 0
  kill -TERM "$pid" 2>/dev/null
  for i in $(seq 50); do
    [ "$(start_time "$pid")" = "$started" ] || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}

while read -r kind what _; do
  [ "$kind" = prefix ] && [ -d "$what" ] || continue
  WINEPREFIX=$what timeout 20 wineserver -k >/dev/null 2>&1
  WINEPREFIX=$what timeout 20 wineserver -w >/dev/null 2>&1
done <"$list"

tac "$list" | while read -r kind what extra; do
  case $kind in
    rig) RIG_DIR=$what timeout 30 "$extra" stop >/dev/null 2>&1 ;;
    pid) stop_pid "$what" "$extra" ;;
    remove) rm -rf "$what" ;;
  esac
done
exit 0
