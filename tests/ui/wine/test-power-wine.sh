#!/usr/bin/env bash
# The 32-bit program and the end of the session under Wine and Xvfb, with
# simulated readers of the rig (through the stand-in winscard.dll and
# rig-relay). endsession.exe (built here from endsession.cpp) asks the
# program's top-level windows, visible or hidden, as Windows does at
# shut-down and log-off:
#   - window: before the update the program lets the session end; from the
#     log's "held off" line (before the switch to DFU mode) until its
#     "released" line (after the last record) it refuses within a second;
#     after it lets the session end again; the update completes;
#   - silent mode: the hidden window refuses within a second during the
#     flash; the update completes with exit code 0;
#   - a forced end during a silent flash (WM_ENDSESSION with
#     ENDSESSION_CRITICAL, then the process ended): the log's last line says
#     so, the journal keeps the reader, and the next run completes it;
#   - what Wine implements: SetThreadExecutionState only keeps the state it
#     was given (it holds nothing on the host), ShutdownBlockReasonCreate and
#     ShutdownBlockReasonDestroy are stubs that fail (ERROR_CALL_NOT_IMPLEMENTED)
#     and ShutdownBlockReasonQuery is not implemented (a call ends the caller).
#     So the calls, their reason text and their order are read from Wine's
#     FIXME trace of the stubs, and the log names the stub's failure.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick, MinGW, root (the
# rig's pcscd) or a build is missing. Settings: see ui-lib.sh and wine-lib.sh.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

wt_need_root
wt_need wine wineserver Xvfb xdotool import convert pcscd jq i686-w64-mingw32-g++-posix
ui_have_tahoma || skip "Wine's Tahoma (Debian package fonts-wine) is not installed"
RIG_BIN=${RIG_BIN:-$(dirname "$RIG_RELAY_BIN")/../cli/rig}
wt_need_files "$RF_REFLASHER_EXE" "$RF_FIRMWARE_BIN" "$RIG_BIN" "$RIG_RELAY_BIN" "$RIG_WINSCARD32" "$RIG_WINSCARD64"

wt_begin uiwine-power
PREFIX=$WORK/prefix
APP=$WORK/app
# The stubs' FIXME lines show the calls the program makes.
export RIG_WINEDEBUG="-all,fixme+graphics"
mkdir -p "$APP"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"
REASON="Firmware update in progress – do not switch off the computer"
SILENT_TITLE=$DIALOG_TITLE  # the hidden window keeps the program's title

# Everything started stops on exit (wt_begin); the program too.
wt_on_exit() { [ -n "${UI_PID:-}" ] && kill "$UI_PID" 2>/dev/null; }

ENDSESSION=$WORK/endsession.exe
i686-w64-mingw32-g++-posix -O1 -static -municode -o "$ENDSESSION" "$UIWINE_SCRIPTS/endsession.cpp" \
  >"$WORK/endsession-build.log" 2>&1 || fatal "endsession.exe builds"

# ask query|force TITLE: endsession.exe's last "answer=" line, e.g.
# "answer=0 ms=12 reason=unavailable"; all its lines go to the test's output.
ask() {
  local out
  out=$(WINEPREFIX=$PREFIX WINEDEBUG=-all timeout 60 wine "$ENDSESSION" "$1" "$2" 2>/dev/null | tr -d '\r')
  printf '%s\n' "$out" >"$WORK/ask.txt"
  printf '%s\n' "$out" | sed 's/^/# endsession: /' >&2
  printf '%s\n' "$out" | grep '^answer=' | tail -1
}
answer_of() { sed -n 's/^answer=\([^ ]*\).*/\1/p' <<<"$1"; }
ms_of() { sed -n 's/.* ms=\([0-9]*\).*/\1/p' <<<"$1"; }
reason_of() { sed -n 's/.* reason=//p' <<<"$1"; }

# wait_log TEXT SECONDS: until the program's log holds a line ending in TEXT.
wait_log() {
  local deadline=$((SECONDS + $2)) log
  while [ $SECONDS -lt $deadline ]; do
    log=$(ui_log "$PREFIX")
    [ -n "$log" ] && tr -d '\r' <"$log" | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
log_text() { tr -d '\r' <"$(ui_log "$PREFIX")" | cut -c15-; }
# new_run ARGS...: starts the program without the last run's log, so that
# every wait reads this run's lines.
new_run() {
  local log
  log=$(ui_log "$PREFIX")
  [ -z "$log" ] || rm -f "$log"
  ui_start "$PREFIX" "$APP" C "$@"
}

# refused_during NAME TITLE: the windows refuse the session's end within a
# second while the flash runs (between the log's hold and release lines).
refused_during() {
  local name=$1 title=$2 got
  wait_log "Sleep and shutdown held off" 90 || { not_ok "$name: the hold begins"; return; }
  got=$(ask query "$title")
  check "$name: during the flash the end of the session is refused" test "$(answer_of "$got")" = 0
  check "$name: ... within a second ($(ms_of "$got") ms)" test "${got:+$(ms_of "$got")}" -lt 1000
  # On Windows the block reason is the program's; Wine cannot tell it.
  local reason
  reason=$(reason_of "$got")
  check "$name: the block reason is the program's (or Wine cannot tell: $reason)" \
    test "$reason" = "$REASON" -o "$reason" = unavailable
  check "$name: the refusal is logged" wait_log "End of the session refused: a firmware update is in progress" 5
  check "$name: the hold was still on when asked" not grep -qx "Sleep and shutdown released" <(log_text)
}

ui_with_rig
ui_plug r1 V310F-0001 1.00 || fatal "reader 1 plugged"
wine_start_xvfb || fatal "Xvfb started"

# ------------------------------------------------------------------ window mode
LIST_X=17 LIST_Y=61 LIST_W=468 ROW=70
S=$WORK/screen.png
button_box() {
  ui_find_colour "$S" $((LIST_X + LIST_W / 2)) $((LIST_Y + $1 * ROW + 10)) $((LIST_W / 2)) 24 "$2" 0
}
ui_start_main "$PREFIX" "$APP" C || fatal "the main window opened"
ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H || fatal "the main window's client area is found"
ui_move 250 20
box=
deadline=$((SECONDS + 90))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  box=$(button_box 0 "#C0C0C0") && break
  sleep 0.5
done
[ -n "$box" ] || fatal "the reader is listed with its button"
got=$(ask query "$MAIN_TITLE")
check "window, before the update: the end of the session is allowed" test "$(answer_of "$got")" = 1
check "window, before the update: no block reason" test "$(reason_of "$got")" != "$REASON"
read -r bw bh bx by <<<"$box"
ui_click $((bx + bw / 2)) $((by + bh / 2))
ui_move 250 20
refused_during "window" "$MAIN_TITLE"
wait_log "Sleep and shutdown released" 300 || fatal "window: the hold ends"
got=$(ask query "$MAIN_TITLE")
check "window, after the last record: the end of the session is allowed" test "$(answer_of "$got")" = 1
check "window: the update completes" wait_log "Firmware successfully updated." 60
check "window: the reader runs the new firmware" test "$(ui_firmware r1)" = 1.01
check "window: the hold line names what Wine refused" \
  grep -q "^Sleep and shutdown held off: system kept awake (ShutdownBlockReasonCreate failed (120); power: " \
  <(log_text)
# Wine's trace: the reason is given once, in the current language, and
# taken back after; the calls come from the program's window.
check "window: ShutdownBlockReasonCreate was called with the reason" \
  grep -qF "ShutdownBlockReasonCreate (" "$APP/wine.log"
# Wine's trace writes the dash as \2013.
check "window: ... in English" grep -qF "L\"${REASON/–/\\2013}\"" "$APP/wine.log"
# A reason that Wine refused to take is not taken back.
check "window: no ShutdownBlockReasonDestroy after a failed ShutdownBlockReasonCreate" \
  not grep -qF "ShutdownBlockReasonDestroy (" "$APP/wine.log"
MESSAGE=$(ui_find_window "$DIALOG_TITLE" 30) && ui_key "$MESSAGE" Return
ui_key "$MAIN" alt+F4
ui_wait_exit 30 || not_ok "closing the window ends the program"
cp "$(ui_log "$PREFIX")" "$WORK/window.log"
grep -c "ShutdownBlockReason" "$APP/wine.log" | sed 's/^/# stub calls traced: /'
grep "ShutdownBlockReason" "$APP/wine.log" | head -4 | sed 's/^/# wine: /'

# ------------------------------------------------------------------ silent mode
ui_plug r2 V310F-0002 1.00 || fatal "reader 2 plugged"
new_run /silent
refused_during "silent" "$SILENT_TITLE"
check "silent: the window that refused is hidden" grep -qF "'$SILENT_TITLE' hidden: FALSE" "$WORK/ask.txt"
ui_wait_exit 300 || fatal "silent: the run ends"
check "silent: exit code 0" test "$UI_EXIT" = 0
check "silent: the reader runs the new firmware" test "$(ui_firmware r2)" = 1.01
check "silent: the hold was given back" grep -qx "Sleep and shutdown released" <(log_text)
cp "$(ui_log "$PREFIX")" "$WORK/silent.log"

# ------------------------------------------------------------------ forced end
# Its boot loader reports the reader's serial number: the device left in DFU
# mode is then recognised as the journal's.
ui_plug r3 V310F-0003 1.00 reader || fatal "reader 3 plugged"
new_run /silent
wait_log "Sleep and shutdown held off" 90 || fatal "forced: the hold begins"
# Into the flash: a few pages written.
wait_log "Page 20: OK" 90 || fatal "forced: the flash runs"
got=$(ask force "$SILENT_TITLE")
check "forced: the session's end was refused first" test "$(answer_of "$got")" = 0
ui_wait_exit 30 || fatal "forced: the program ended"
cp "$(ui_log "$PREFIX")" "$WORK/forced.log"
# The line comes when the session's end is announced; the process ends
# after the program's answer, as soon as the system gets to it: at most the
# page then under way may follow.
FORCED="Forced end of the session during a firmware update: the update is interrupted and completed on the next run"
check "forced: the log says so" grep -qxF "$FORCED" <(log_text)
check "forced: ... nothing but flash pages after it" \
  not sh -c "sed -n '/^Forced end of the session/,\$p' | tail -n +2 | grep -vq '^Page [0-9]*: OK\$'" < <(log_text)
# Once Wine's server has saved the registry and ended (a query that started
# a new server meanwhile would read the file from before). Both registry
# views: the program asks for the 64-bit one (KEY_WOW64_64KEY).
WINEPREFIX=$PREFIX timeout 30 wineserver -w
pending=$(for view in 64 32; do
  echo "# view $view"
  WINEPREFIX=$PREFIX WINEDEBUG=-all timeout 60 wine reg query 'HKLM\SOFTWARE\Corvanex\Reflasher\Pending' /reg:$view 2>&1
done | tr -d '\r')
printf '%s\n' "$pending" | sed 's/^/# reg: /'
check "forced: the journal keeps the reader" grep -q "V310F-0003" <<<"$pending"
new_run /silent
ui_wait_exit 300 || fatal "forced: the next run ends"
check "forced: the next run ends with 0" test "$UI_EXIT" = 0
check "forced: the next run completes the update" test "$(ui_firmware r3)" = 1.01
check "forced: ... as an interrupted one" grep -qx "Completing an interrupted update" <(log_text)

wt_finish
