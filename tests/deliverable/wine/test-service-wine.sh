#!/usr/bin/env bash
# Reflasher.exe under Wine against the reader rig with the relay acting as the
# Windows smart-card service does since Windows 8: it stops when the last
# reader is removed (a lone reader switching to DFU mode leaves the bus for a
# moment) and every context made before the stop answers
# SCARD_E_SERVICE_STOPPED; a restart of the service (pcscd) ends the old
# contexts the same way.
#
#   lone reader         a lone reader at 1.00 updated by /silent across the stop
#   restart in the wait pcscd restarted while the program waits for the DFU device
#
# Run by CTest (label wine). Exits 77 (skipped) without root, Wine, Xvfb, jq or
# the built pieces. Everything it starts is stopped on exit; the work folder is
# kept when a check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reflasher-wine.sh"

wt_need_root
wt_need wine wineserver Xvfb xdotool pcscd jq i686-w64-mingw32-g++-posix
missing=$(rf_missing_pieces)
[ -z "$missing" ] || skip "not built: $(echo $missing)"

# Everything started stops on exit, or through the watchdog when the test is
# killed outright (wt_begin).
wt_begin reflasher-service-wine

# has_line FILE TEXT: FILE holds a line containing TEXT.
has_line() { grep -qF -- "$2" "$1" || { echo "no '$2' in $1:"; tail -n 40 "$1"; return 1; }; }

rf_begin "$WORK" || exit 1
rf_start_rig || exit 1
rf_start_services || exit 1
RELAY_LOG=$RIG_WINE_DIR/relay-$RIG_RELAY_PORT.log

plugged=()
case_begin() {
  CASE=$1
  echo "# $CASE"
  RF_PREFIX=$WORK/$CASE
  rf_make_prefix || { not_ok "$CASE: Wine prefix"; return 1; }
}
case_end() {
  wine_stop_server "$RF_PREFIX"
  local id
  for id in "${plugged[@]}"; do "$RIG_BIN" unplug "$id" >/dev/null 2>&1; done
  plugged=()
  cp "$(rf_log_file)" "$WORK/$CASE.log" 2>/dev/null
  return 0
}
# plug ID SERIAL [EXTRA JSON MEMBERS]: a VELDA 310 F at firmware 1.00.
plug() {
  local json
  json=$(printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"1.00"%s}' "$1" "$2" "${3:+,$3}")
  rf_plug "$json" || { not_ok "$CASE: plug $1"; return 1; }
  plugged+=("$1")
}
updated() { echo "$(rf_firmware "$1") $(rf_mode "$1") $(rf_state "$1" | jq '.eeprom | length')"; }
# The relay's log lines since this case began.
relay_lines() { tail -n +"$((RELAY_MARK + 1))" "$RELAY_LOG"; }
relay_says() { relay_lines | grep -qF -- "$1" || { echo "no '$1' in the relay's log:"; relay_lines | tail -n 20; return 1; }; }
# The program's log lines, time stamps cut.
program_log() { rf_log_lines >"$WORK/$CASE.lines" 2>/dev/null; echo "$WORK/$CASE.lines"; }

if case_begin lone-reader; then
  RELAY_MARK=$(wc -l <"$RELAY_LOG")
  plug lone RF2001
  rf_run /silent
  check "lone reader: exit code 0" equals "$RF_RC" 0
  check "lone reader: 1.01 in normal mode with all 7 EEPROM records" equals "$(updated lone)" "1.01 normal 7"
  check "lone reader: the service stopped when the reader left for DFU mode" \
    relay_says "Windows service stopped (the last reader has gone)"
  log=$(program_log)
  check "lone reader: the program found no device, then the DFU device" \
    bash -c "grep -qx 'no device present' '$log' && grep -qx 'DFU device found (1)' '$log'"
  check "lone reader: the program found the reader again" has_line "$log" "Card reader found: Corvanex VELDA 310 F (RF2001)"
  check "lone reader: the program's log ends with success" equals "$(tail -n 1 "$log")" "Firmware successfully updated."
  case_end
fi

if case_begin restart-in-the-wait; then
  RELAY_MARK=$(wc -l <"$RELAY_LOG")
  # Three seconds away from the bus: time to restart pcscd during the wait.
  plug slow RF2002 '"reenumDelayMs":3000'
  rf_run_background /silent
  waited=0
  until [ "$(rf_state slow | jq -r '.bus.timeline | map(select(.event == "leave")) | length')" -ge 1 ]; do
    sleep 0.05
    waited=$((waited + 1))
    [ $waited -lt 600 ] || break
  done
  check "restart in the wait: the reader left for DFU mode" equals "$(rf_state slow | jq -r .mode)" gone
  "$RIG_BIN" restart >"$WORK/restart.out" 2>&1
  check "restart in the wait: pcscd restarted while the device was away" equals "$(rf_state slow | jq -r .mode)" gone
  wait "$RF_PID"
  RF_RC=$?
  check "restart in the wait: exit code 0" equals "$RF_RC" 0
  check "restart in the wait: 1.01 in normal mode with all 7 EEPROM records" equals "$(updated slow)" "1.01 normal 7"
  check "restart in the wait: the relay saw pcscd go" relay_says "Windows service stopped (pcscd has gone)"
  log=$(program_log)
  check "restart in the wait: the program found the DFU device" has_line "$log" "DFU device found (1)"
  check "restart in the wait: the program's log ends with success" equals "$(tail -n 1 "$log")" "Firmware successfully updated."
  case_end
fi

wt_finish
