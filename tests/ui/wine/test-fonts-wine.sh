#!/usr/bin/env bash
# The 32-bit program's window, about dialog and error message under Wine and
# Xvfb with a taller system message font than Tahoma: Clear Sans, whose
# lines at 8 points are 15 pixels high like those of the newer Windows
# message font (ui-lib.sh, UI_WIDE_FACE). German texts, for their accents
# and descenders. On pixels, text line by text line (ui_text_bands):
#   - the no-device page, the caution line, the language link, the subtitle:
#     lines at least a line's height apart, descenders not cut off;
#   - the about dialog: no two text rows closer than a line's height;
#   - the error message: its text above the button bar;
# and the screenshots window-nodevice-de-wide.png, about-de-wide.png and
# message-invalid-firmware-de-wide.png in $UIWINE_SHOTS.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick, python3, Wine's
# Tahoma (fonts-wine), Clear Sans (fonts-clear-sans) or a build is missing.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

wt_need wine wineserver Xvfb xdotool import convert compare python3 i686-w64-mingw32-g++-posix
ui_have_tahoma || skip "Wine's Tahoma (Debian package fonts-wine) is not installed"
ui_have_wide_face || skip "Clear Sans (Debian package fonts-clear-sans) is not installed"
wt_need_files "$RF_REFLASHER_EXE" "$RF_FIRMWARE_BIN"

wt_begin uiwine-fonts
PREFIX=$WORK/prefix
APP=$WORK/app
SHOTS=${UIWINE_SHOTS:-$WORK/shots}
mkdir -p "$APP" "$SHOTS"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"
export PCSCLITE_CSOCK_NAME=$WORK/no-pcscd.comm


UI_MESSAGE_FACE=$UI_WIDE_FACE
UI_MESSAGE_FONTS=("${UI_WIDE_FONTS[@]}")
ui_prefix "$PREFIX" || fatal "the Wine prefix with Clear Sans as the message font could be made"
wine_start_xvfb || fatal "Xvfb started"

PANEL='#D3D8DD'
STATUS_TOP=324
S=$WORK/screen.png

# lines_fit DESCRIPTION X Y W H BACKGROUND MIN-LINES [DESCENDING-LINE...]:
# the text lines in the rectangle: at least MIN-LINES of them, each
# baseline at least a line's height (UI_WIDE_LINE) below the one above, and
# the lines numbered (from 0) DESCENDING-LINE, whose texts have descenders,
# reaching at least 2 pixels below their baseline (a row cut off short
# leaves 1 or none).
lines_fit() {
  local what=$1 x=$2 y=$3 w=$4 h=$5 background=$6 min=$7
  shift 7
  local bands n=0 previous="" top bottom baseline problems=""
  bands=$(ui_text_bands "$S" "$x" "$y" "$w" "$h" "$background") || { not_ok "$what (no picture)"; return; }
  while read -r top bottom baseline; do
    [ -n "$top" ] || continue
    if [ -n "$previous" ] && [ $((baseline - previous)) -lt "$UI_WIDE_LINE" ]; then
      problems+=" line $n only $((baseline - previous)) pixels below line $((n - 1));"
    fi
    for want in "$@"; do
      if [ "$want" = $n ] && [ $((bottom - baseline)) -lt 2 ]; then
        problems+=" line $n's descenders reach $((bottom - baseline)) pixels below its baseline;"
      fi
    done
    previous=$baseline
    n=$((n + 1))
  done <<<"$bands"
  [ $n -ge "$min" ] || problems+=" $n lines, expected at least $min;"
  if [ -z "$problems" ]; then ok "$what"; else not_ok "$what:$problems"; echo "$bands" | sed 's/^/  band /'; fi
}

# ------------------------------------------------------------ the window
ui_start_main "$PREFIX" "$APP" de_DE || fatal "the main window opened"
check "the main window's client area is 502 x 341" ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move 250 150
sleep 1.5
ui_shot "$S"
ui_crop "$S" "$SHOTS/window-nodevice-de-wide.png"

# The no-device page: the German caption ("... passendes Gerät gefunden.")
# has descenders; the four rows are one line each.
lines_fit "no-device page: four lines a line apart, descenders whole" 94 137 313 64 "#FFFFFF" 4 0
lines_fit "status bar: the language link's descenders whole" 0 $((STATUS_TOP + 1)) 70 16 "#FFFFFF" 1 0
lines_fit "subtitle: lines a line apart" 66 0 326 60 "$PANEL" 1
if box=$(ui_find_colour "$S" 16 290 $((MAIN_CLIENT_W - 16)) 34 "#FF0000" 25%); then
  read -r bw bh bx by <<<"$box"
  check_number "the caution line ends inside the window" $((bx + bw)) -le $((MAIN_CLIENT_W - 3))
  # Its own band only (the check box sits right above it).
  lines_fit "caution line: its descenders whole" 16 $((by - 1)) 486 $((bh + 3)) "$PANEL" 1 0
else
  not_ok "the caution line is shown"
fi

# ------------------------------------------------------------ the about dialog
if ui_click_link "$S" 16 0 376 60 "#0000FF" && ABOUT=$(ui_find_window "$DIALOG_TITLE" 20); then
  ui_client_of "$ABOUT"
  ui_move 300 250
  sleep 1
  ui_shot "$S"
  ui_crop "$S" "$SHOTS/about-de-wide.png"
  lines_fit "about dialog: no two text rows closer than a line" 16 92 $((CL_W - 32)) $((CL_H - 92 - 44)) \
    "$PANEL" 20
  check "about dialog: no text reaches the right margin" \
    not ui_has_colour "$S" $((CL_W - 12)) 90 12 $((CL_H - 140)) "#000000" 40%
  ui_key "$ABOUT" Escape
  check "Escape closes the about dialog" ui_gone "$DIALOG_TITLE"
else
  not_ok "the about dialog opened"
fi

# ------------------------------------------------------------ an error message
ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move 250 150
sleep 0.5
ui_shot "$S"
head -c 61440 /dev/zero >"$WORK/not-a-container.bin"
if ui_click_colour "$S" 94 137 313 64 "#0000FF" && ui_find_window "Load firmware file" 30 >/dev/null; then
  sleep 1
  ui_x xdotool type --delay 20 "Z:${WORK//\//\\}\\not-a-container.bin"
  ui_x xdotool key Return
  if MESSAGE=$(ui_find_window "$DIALOG_TITLE" 20); then
    sleep 1
    ui_client_of "$MESSAGE"
    ui_move 10 10
    sleep 0.3
    ui_shot "$S"
    ui_crop "$S" "$SHOTS/message-invalid-firmware-de-wide.png"
    lines_fit "error message: its text lines a line apart" 64 8 $((CL_W - 64)) $((CL_H - 42 - 8)) "$PANEL" 1
    last=$(ui_text_bands "$S" 64 8 $((CL_W - 64)) $((CL_H - 42 - 8)) "$PANEL" | tail -1)
    check_number "error message: the text ends above the button bar" "${last:+$(echo "$last" | cut -d' ' -f2)}" \
      -lt $((CL_H - 42))
    ui_key "$MESSAGE" Return
    check "Enter closes the message" ui_gone "$DIALOG_TITLE"
  else
    not_ok "the error message opened"
  fi
else
  not_ok "the file dialog opened"
fi

ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_key "$MAIN" alt+F4
ui_wait_exit 30 && check "the window closes with exit code 0" test "$UI_EXIT" = 0

wt_finish
