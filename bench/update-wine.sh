#!/usr/bin/env bash
# A lone reader's whole update by the real Reflasher.exe (/silent) under Wine,
# through the relay acting as the Windows smart-card service: the service
# stops when the lone reader leaves the bus for DFU mode and every context
# made before answers SCARD_E_SERVICE_STOPPED; it starts again when a reader
# arrives. Measured against the update's floor in the same run: the 5 s
# settle, the pages with their 20 ms pauses and round trips (from the log:
# the flash's start to the last page), and the device's two re-enumerations
# as a watcher sees them (the relay's own watch of pcscd logs every change
# of the listed readers: "readers listed: ..."): from "Waiting for DFU device"
# until the DFU device is listed, from "Flash successfully updated" until the
# reader is listed again. Each wait's latency is how long after that listing
# the program logged "DFU device found" or "Card reader found".
#
# Both answers Windows may give a new context while the service is stopped:
# accepted (the relay's default), and refused with SCARD_E_NO_SERVICE
# (RIG_RELAY_REFUSE_STOPPED=1), where the program waits on
# SCardAccessStartedEvent's event instead.
#
# Goals: each wait at most 150 ms after the listing, the update at most 1.02
# times its floor. Exit 0 when every run met them, 1 otherwise, 2 when it
# could not run. A measurement, not a test: run it as root after
# ./scripts/build.sh all.
# Usage: bench/update-wine.sh [RUNS]   (RUNS per personality, default 1)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/deliverable/wine/reflasher-wine.sh"
runs=${1:-1}

[ "$(id -u)" = 0 ] || { echo "run as root (the rig's pcscd needs it)" >&2; exit 2; }
missing=$(rf_missing_pieces)
[ -z "$missing" ] || { echo "not built: $(echo $missing)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/update-wine.XXXXXX")
# UPDATE_WINE_KEEP=1 keeps the work folder (the program's logs, the relay's log).
cleanup() {
  rf_stop_all
  if [ -n "${UPDATE_WINE_KEEP:-}" ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rf_begin "$WORK" || exit 2
rf_start_rig || exit 2
rf_start_services || exit 2
RELAY_LOG=$RIG_WINE_DIR/relay-$RIG_RELAY_PORT.log
RF_PREFIX=$WORK/prefix
rf_make_prefix || { echo "no Wine prefix" >&2; exit 2; }

# One run: prints the figures and "met" or "missed" last.
measure() {
  local mark=$1 log=$2
  awk -v mark="$mark" -v relay="$RELAY_LOG" -v settle=5000 -v pause=20 '
    function ms(stamp,   a) { split(stamp, a, /[:.]/); return ((a[1] * 60 + a[2]) * 60 + a[3]) * 1000 + a[4] }
    function first(text, prefix,   i) {
      for (i = 1; i <= n; i++)
        if (prefix ? index(line[i], text) == 1 : line[i] == text) return t[i]
      return -1
    }
    { sub(/\r$/, ""); n++; t[n] = ms(substr($0, 1, 12)); line[n] = substr($0, 15) }
    /^[0-9:]+  Page [0-9]+: OK$/ { lastPage = t[n]; pages++ }
    END {
      start = first("Switching device to DFU mode", 0); detached = first("Waiting for DFU device", 0)
      found = first("DFU device found", 1); flash = first("Updating Flash", 0)
      flashed = first("Flash successfully updated", 0); back = first("Card reader found: ", 1)
      done = first("EEPROM successfully updated", 0)
      dfuListed = -1; backListed = -1; k = 0
      while ((getline r < relay) > 0) {
        if (++k <= mark || r !~ / rig-relay: readers listed: /) continue
        when = ms(substr(r, 1, 12)); names = r; sub(/.* readers listed: /, "", names)
        if (dfuListed < 0 && when >= detached && names ~ /DFU/) dfuListed = when
        if (backListed < 0 && when >= flashed && names != "none" && names !~ /DFU/) backListed = when
      }
      if (start < 0 || done < 0 || dfuListed < 0 || backListed < 0 || pages == 0) {
        print "incomplete: the log or the relay'"'"'s listing lacks a step"; print "missed"; exit
      }
      wall = done - start
      floor = settle + (lastPage - flash + pause) + (dfuListed - detached) + (backListed - flashed)
      printf "wall %.2f s, floor %.2f s, ratio %.4f (%d pages)\n", wall / 1000, floor / 1000, wall / floor, pages
      printf "DFU device listed %d ms after the detach, found %d ms later\n", dfuListed - detached, found - dfuListed
      printf "reader listed %d ms after the flash, found %d ms later\n", backListed - flashed, back - backListed
      print (found - dfuListed <= 150 && back - backListed <= 150 && wall <= 1.02 * floor) ? "met" : "missed"
    }' "$log"
}

missed=0
run=0
for personality in accepted refused; do
  if [ "$personality" = refused ]; then
    wine_stop_relay
    RIG_RELAY_REFUSE_STOPPED=1 wine_start_relay || { echo "the relay did not start" >&2; exit 2; }
  fi
  for i in $(seq "$runs"); do
    run=$((run + 1))
    id=u$run
    json=$(printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"RB%04d","firmware":"1.00"}' "$id" "$run")
    rf_plug "$json" || { echo "the reader was not served" >&2; exit 2; }
    mark=$(wc -l <"$RELAY_LOG")
    rm -f "$(rf_log_file)"
    rf_run /silent
    cp "$(rf_log_file)" "$WORK/run$run.log" 2>/dev/null
    "$RIG_BIN" unplug "$id" >/dev/null 2>&1
    result=$(measure "$mark" "$WORK/run$run.log")
    echo "run $run, new contexts $personality while the service is stopped (exit code $RF_RC):"
    echo "$result" | sed '$d' | sed 's/^/  /'
    verdict=$(echo "$result" | tail -n 1)
    echo "  goal $verdict"
    [ "$RF_RC" = 0 ] && [ "$verdict" = met ] || missed=1
  done
done
exit $missed
