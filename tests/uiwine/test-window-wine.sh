#!/usr/bin/env bash
# The 32-bit program's window under Wine and Xvfb with no reader attached:
#   - English start: the window's client size, its colours, lines and texts
#     at the places they belong (checked on pixels), a screenshot;
#   - the language link: German texts, the same picture as a German start,
#     and back to the English picture;
#   - the about dialog: opened once for a quick double click, its size and
#     frame, closed by Escape, Space and Enter;
#   - "Use a different firmware." with a file that is no container: the file
#     dialog, the error message (size, icon), Enter closes it, nothing logged;
#   - closing the window ends the program with exit code 0;
#   - German start: the screenshot and the German about dialog.
#
# Screenshots go to $UIWINE_SHOTS (the work folder by default): window-nodevice-en.png,
# window-nodevice-de.png, about-en.png, about-de.png, message-invalid-firmware-en.png.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick or a build is
# missing. Settings: see ui-lib.sh.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

skip() { echo "SKIP: $*"; exit 77; }
for tool in wine wineserver Xvfb xdotool import convert compare; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -f "$RF_REFLASHER_EXE" ] || skip "$RF_REFLASHER_EXE is not built"
[ -f "$RF_FIRMWARE_BIN" ] || skip "$RF_FIRMWARE_BIN is not built"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/uiwine-window.XXXXXX")
PREFIX=$WORK/prefix
APP=$WORK/app
SHOTS=${UIWINE_SHOTS:-$WORK/shots}
mkdir -p "$APP" "$SHOTS"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"
# No PC/SC service: Wine's own winscard finds none, so no reader is listed.
export PCSCLITE_CSOCK_NAME=$WORK/no-pcscd.comm

cleanup() {
  [ -n "${UI_PID:-}" ] && kill "$UI_PID" 2>/dev/null
  wine_stop_server "$PREFIX"
  wine_stop_xvfb
  if [ $ui_failed -eq 0 ]; then
    rm -rf "$PREFIX" "$APP"
    [ -z "${UIWINE_SHOTS:-}" ] && rm -rf "$WORK"
  else
    echo "logs and screenshots kept in $WORK"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fatal() {
  not_ok "$1"
  echo "# $ui_passed passed, $ui_failed failed"
  exit 1
}

ui_prefix "$PREFIX" || fatal "the Wine prefix could be made"
wine_start_xvfb || fatal "Xvfb started"

# Client coordinates of the main window's controls (as designed).
STATUS_TOP=324
PAGE="17 61 468 212"                 # the notebook page inside the frame
NO_DEVICE="94 137 313 60"            # the no-device panel on the page
SUBTITLE_AREA="16 0 376 60"          # caption panel left of the logo
REST_X=250 REST_Y=150                # a point over nothing that reacts

# shot NAME: the screen now, and the window last measured, as NAME.png.
shot() {
  ui_shot "$WORK/screen.png"
  ui_crop "$WORK/screen.png" "$SHOTS/$1.png"
}

# --------------------------------------------------------------- English start
ui_start "$PREFIX" "$APP" C
MAIN=$(ui_find_window "$MAIN_TITLE" 90) || fatal "the main window opened"
check "the main window's client area is 502 x 341" ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move $REST_X $REST_Y
sleep 1.5
shot window-nodevice-en
S=$WORK/screen.png
ui_client_crop "$S" "$WORK/client-en.png"

check "main panel in its colour (211, 216, 221)" ui_pixel_is "$S" 3 3 "#D3D8DD"
check "main panel colour left of the frame" ui_pixel_is "$S" 8 200 "#D3D8DD"
check "status bar: grey line on its top edge" ui_pixel_is "$S" 200 $STATUS_TOP "#808080"
check "status bar: white below the line" ui_pixel_is "$S" 1 $((STATUS_TOP + 15)) "#FFFFFF"
check "frame around the notebook: left edge" ui_pixel_is "$S" 16 150 "#808080"
check "frame around the notebook: right edge" ui_pixel_is "$S" 485 150 "#808080"
check "frame around the notebook: bottom edge" ui_pixel_is "$S" 200 273 "#808080"
check "no-device page is white" ui_pixel_is "$S" 30 80 "#FFFFFF"
check "caution line in red" ui_has_colour "$S" 16 298 470 18 "#FF0000" 25%
check "subtitle link in blue" ui_has_colour "$S" $SUBTITLE_AREA "#0000FF"
check "no-device page: link in blue" ui_has_colour "$S" $NO_DEVICE "#0000FF"
check "no-device page: black text" ui_has_colour "$S" $NO_DEVICE "#000000" 20%
check "program picture: the card" ui_has_colour "$S" 16 6 50 50 "#FFFFFF"
check "program picture: the green badge" ui_has_colour "$S" 16 6 50 50 "#2FA64E" 12%
check "maker's logo" ui_has_colour "$S" 408 16 78 16 "#1F4E8C" 15%
check "version text at the status bar's right end" ui_has_colour "$S" 450 $((STATUS_TOP + 2)) 50 13 "#000000" 30%

# ---------------------------------------------------------- the language link
ui_click_colour "$S" 0 $((STATUS_TOP + 1)) 70 15 "#000000" 30% || not_ok "the language link can be clicked"
ui_move $REST_X $REST_Y
sleep 1.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-en-to-de.png"
check "the language link changes the window's texts" ui_differ "$WORK/client-en.png" "$WORK/client-en-to-de.png"
check "the title stays as it is" test "$(ui_count_windows "$MAIN_TITLE")" = 1
ui_click_colour "$S" 0 $((STATUS_TOP + 1)) 70 15 "#000000" 30% || not_ok "the language link can be clicked again"
ui_move $REST_X $REST_Y
sleep 1.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-en-again.png"
check "two clicks on the language link give the English window back" ui_same "$WORK/client-en.png" "$WORK/client-en-again.png"

# ------------------------------------------------------------- about dialog
ui_shot "$S"
box=$(ui_find_colour "$S" $SUBTITLE_AREA "#0000FF") || fatal "the subtitle's link is shown"
read -r bw bh bx by <<<"$box"
xdotool mousemove --sync $((CL_X + bx + bw / 2)) $((CL_Y + by + bh / 2)) click --repeat 2 --delay 60 1
ABOUT=$(ui_find_window "$DIALOG_TITLE" 20) || fatal "the about dialog opened"
sleep 1
check "a double click opens one about dialog" test "$(ui_count_windows "$DIALOG_TITLE")" = 1
ui_client_of "$ABOUT"
check "about dialog: 524 wide" test $CL_W = 524
check "about dialog: at least 513 high (support line + 71)" test $CL_H -ge 513
ui_move 300 250
sleep 0.5
ui_shot "$S"
ui_crop "$S" "$SHOTS/about-en.png"
check "about dialog: form colour" ui_pixel_is "$S" 4 4 "#D3D8DD"
check "about dialog: grey frame of the header box" ui_pixel_is "$S" 16 40 "#808080"
check "about dialog: white header box" ui_pixel_is "$S" 300 84 "#FFFFFF"
check "about dialog: the program picture" ui_has_colour "$S" 22 22 60 60 "#2FA64E" 12%
check "about dialog: the maker's logo" ui_has_colour "$S" 408 28 83 48 "#1F4E8C" 15%
check "about dialog: blue links" ui_has_colour "$S" 0 400 524 80 "#0000FF"
check "about dialog: no text reaches the right margin" not ui_has_colour "$S" $((CL_W - 12)) 90 12 $((CL_H - 140)) "#000000" 40%
check "about dialog: white button bar" ui_pixel_is "$S" 4 $((CL_H - 20)) "#FFFFFF"
check "about dialog: grey line on the button bar" ui_pixel_is "$S" 4 $((CL_H - 42)) "#808080"
ui_key "$ABOUT" Escape
check "Escape closes the about dialog" ui_gone "$DIALOG_TITLE"
for key in space Return; do
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_click $((bx + bw / 2)) $((by + bh / 2))
  ABOUT=$(ui_find_window "$DIALOG_TITLE" 20) || { not_ok "the about dialog opens again"; continue; }
  sleep 0.5
  ui_key "$ABOUT" $key
  check "$key closes the about dialog" ui_gone "$DIALOG_TITLE"
done

# ------------------------------------------- "Use a different firmware." refused
ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_shot "$S"
head -c 61440 /dev/zero >"$WORK/not-a-container.bin"
LOG=$(ui_log "$PREFIX")
log_before=$(wc -l <"$LOG" 2>/dev/null || echo 0)
if ui_click_colour "$S" $NO_DEVICE "#0000FF"; then
  if FILE_DIALOG=$(ui_find_window "Load firmware file" 30); then
    ok "the file dialog is titled \"Load firmware file\""
    sleep 1
    xdotool type --delay 20 "Z:${WORK//\//\\}\\not-a-container.bin"
    xdotool key Return
    if MESSAGE=$(ui_find_window "$DIALOG_TITLE" 20); then
      sleep 1
      ui_client_of "$MESSAGE"
      ui_move 10 10
      sleep 0.3
      ui_shot "$S"
      ui_crop "$S" "$SHOTS/message-invalid-firmware-en.png"
      check "error message: at least 250 wide" test $CL_W -ge 250
      check "error message: one line gives 98 pixels (42 + 16 + 32 + 8)" test $CL_H = 98
      check "error message: the error icon" ui_has_colour "$S" 16 16 32 32 "#FF0000" 35%
      check "error message: form colour" ui_pixel_is "$S" 4 4 "#D3D8DD"
      check "error message: white button bar" ui_pixel_is "$S" 4 $((CL_H - 10)) "#FFFFFF"
      ui_key "$MESSAGE" Return
      check "Enter closes the message" ui_gone "$DIALOG_TITLE"
      sleep 0.5
      check "the refused file leaves the log as it was" test "$(wc -l <"$LOG")" = "$log_before"
      check "the refused file is not logged" not grep -q "FW File changed" "$LOG"
    else
      not_ok "the error message opened"
    fi
  else
    not_ok "the file dialog opened"
  fi
else
  not_ok "the link \"Use a different firmware.\" can be clicked"
fi

# ------------------------------------------------------------------- closing
ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_key "$MAIN" alt+F4
if ui_wait_exit 30; then
  check "closing the window ends the program with exit code 0" test "$UI_EXIT" = 0
else
  not_ok "closing the window ends the program"
fi
check "the log was written" test -s "$LOG"

# ------------------------------------------------------------- German start
ui_start "$PREFIX" "$APP" de_DE
if MAIN=$(ui_find_window "$MAIN_TITLE" 90); then
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_move $REST_X $REST_Y
  sleep 1.5
  shot window-nodevice-de
  ui_client_crop "$S" "$WORK/client-de.png"
  check "a German start shows what the language link showed" ui_same "$WORK/client-de.png" "$WORK/client-en-to-de.png"
  box=$(ui_find_colour "$S" $SUBTITLE_AREA "#0000FF") && {
    read -r bw bh bx by <<<"$box"
    ui_click $((bx + bw / 2)) $((by + bh / 2))
    if ABOUT=$(ui_find_window "$DIALOG_TITLE" 20); then
      ui_client_of "$ABOUT"
      ui_move 300 250
      sleep 0.8
      ui_shot "$S"
      ui_crop "$S" "$SHOTS/about-de.png"
      ok "the German about dialog opened"
      check "German about dialog: no text reaches the right margin" \
        not ui_has_colour "$S" $((CL_W - 12)) 90 12 $((CL_H - 140)) "#000000" 40%
      ui_key "$ABOUT" Escape
      ui_gone "$DIALOG_TITLE"
    else
      not_ok "the German about dialog opened"
    fi
  }
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_key "$MAIN" alt+F4
  ui_wait_exit 30 && check "the German window closes with exit code 0" test "$UI_EXIT" = 0
else
  not_ok "the German window opened"
fi

echo "# $ui_passed passed, $ui_failed failed"
[ $ui_failed -eq 0 ]
