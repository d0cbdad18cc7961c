#!/usr/bin/env bash
# Runs the built Reflasher.exe under Wine against the reader rig (run.sh does
# the install and build first). Needs root: the rig's pcscd runs in a private
# mount namespace.
#
#   scripts/run-demo.sh          one reader at firmware 1.00, Reflasher.exe /silent
#                                with its internal container (1.01); prints the
#                                log, the exit code and the reader's firmware after
#   scripts/run-demo.sh --gui    the window with two readers (1.00 and 1.01); on
#                                $DISPLAY until it is closed, else under Xvfb,
#                                saving a screenshot to build/run/reflasher-window.png
#
# Exit code: the silent run's, or 1 when the reader was not updated.
set -uo pipefail
cd "$(dirname "$0")/.."
source tests/deliverable/wine/reflasher-wine.sh
# The window tests' prefix set-up (Wine's Tahoma), so the window looks as they see it.
source tests/ui/wine/ui-lib.sh

mode=silent
[ "${1:-}" = --gui ] && mode=gui
[ "$(id -u)" = 0 ] || { echo "run-demo: run as root (the reader rig mounts over pcscd's folders)" >&2; exit 1; }
missing=$(rf_missing_pieces)
if [ -n "$missing" ]; then
  echo "run-demo: not built yet:" >&2
  echo "$missing" | sed 's/^/  /' >&2
  echo "run ./scripts/build.sh all first" >&2
  exit 1
fi

work=$(mktemp -d /tmp/reflasher-run.XXXXXX)
keep=0
finish() {
  rf_stop_all
  if [ $keep = 0 ]; then rm -rf "$work"; else echo "files kept in $work"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

rf_begin "$work" || exit 1
echo "== starting the reader rig"
rf_start_rig || exit 1

reader() {  # reader ID SERIAL FIRMWARE: a Vantor 310 F on the maker's driver
  printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"%s"}' "$1" "$2" "$3"
}

if [ $mode = silent ]; then
  rf_plug "$(reader reader1 RF0001 1.00)" || exit 1
  echo "reader plugged: $(rf_state reader1 | jq -r '.bus.reader'), firmware $(rf_firmware reader1)"
  echo "== preparing Wine (the first run makes the prefix template, about 15 s)"
  rf_make_prefix && rf_start_services || exit 1
  echo "== Reflasher.exe /silent"
  rf_run /silent
  echo "-- log file (%TEMP%\\$RF_LOG_NAME):"
  if [ -f "$(rf_log_file)" ]; then tr -d '\r' <"$(rf_log_file)"; else echo "(no log file)"; fi
  echo "-- exit code: $RF_RC"
  after=$(rf_firmware reader1)
  echo "== reader now: firmware $after, $(rf_mode reader1) mode ($(rf_state reader1 | jq -r '.bus.reader'))"
  if [ "$RF_RC" = 0 ] && [ "$after" = 1.01 ]; then
    echo "== the reader was updated from 1.00 to 1.01"
    exit 0
  fi
  keep=1
  echo "== the reader was not updated (exit code $RF_RC); see $work/wine.out" >&2
  [ "$RF_RC" = 0 ] && exit 1
  exit "$RF_RC"
fi

# --gui: two readers, one older than the program's firmware and one current.
rf_plug "$(reader reader1 RF0001 1.00)" && rf_plug "$(reader reader2 RF0002 1.01)" || exit 1
echo "readers plugged: $(rf_state reader1 | jq -r '.bus.reader') (1.00), $(rf_state reader2 | jq -r '.bus.reader') (1.01)"
echo "== preparing Wine"
own_display=0
[ -z "${DISPLAY:-}" ] && own_display=1
ui_have_tahoma || echo "run-demo: Wine's Tahoma (fonts-wine) is missing: the window falls back to a wider face" >&2
if ui_have_tahoma; then
  rf_make_prefix && ui_dress_prefix "$RF_PREFIX" && rf_start_services || exit 1
else
  rf_make_prefix && rf_start_services || exit 1
fi
rf_run_background
if [ $own_display = 0 ]; then
  echo "== the window is open on $DISPLAY; close it to end"
  wait "$RF_PID"
  echo "-- exit code: $?"
  exit 0
fi
# Under Xvfb: wait for the window and the first list refresh, then take a
# screenshot of the screen.
window=""
for _ in $(seq 60); do
  window=$(xdotool search --name 'Vantor Firmware Update Tool' 2>/dev/null | head -n1) && [ -n "$window" ] && break
  kill -0 "$RF_PID" 2>/dev/null || break
  sleep 0.5
done
if [ -z "$window" ]; then
  keep=1
  echo "run-demo: the window did not appear; see $work/wine.out" >&2
  exit 1
fi
sleep 3
mkdir -p build/run
shot=build/run/reflasher-window.png
import -window root -crop "$(xdotool getwindowgeometry --shell "$window" | awk -F= '/WIDTH/{w=$2}/HEIGHT/{h=$2}/^X/{x=$2}/^Y/{y=$2}END{printf "%dx%d+%d+%d", w, h, x, y}')" "$shot" \
  || import -window root "$shot"
echo "== screenshot of the window: $PWD/$shot"
exit 0
