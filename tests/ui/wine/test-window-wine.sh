#!/usr/bin/env bash
# The 32-bit program's window under Wine and Xvfb with no reader attached:
#   - English start: the window's client size, its colours, lines and texts
#     at the places they belong (checked on pixels), nothing cut off at the
#     window's edge, the caption's close glyph drawn in Marlett, a screenshot;
#   - the keyboard: the check box has the focus and Space ticks it;
#   - the language link: every text that has a German form changes, the
#     title, version, rights notice and ids stay; the same picture as a
#     German start, and back to the English picture;
#   - the about dialog: opened once for a quick double click, its size and
#     frame, centred on the main window, what a screen reader reads of it
#     (its texts, its links), closed by Escape, Space and Enter; the focus
#     back on the check box afterwards;
#   - "Use a different firmware." with a file that is no container: the file
#     dialog, the error message (size, icon, centred), Enter closes it,
#     nothing logged;
#     then with an older container: logged, and the subtitle changes;
#   - closing the window ends the program with exit code 0;
#   - German start: the screenshot and the German about dialog.
#
# Screenshots go to $UIWINE_SHOTS (the work folder by default): window-nodevice-en.png,
# window-nodevice-de.png, about-en.png, about-de.png, message-invalid-firmware-en.png.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick, Wine's Tahoma
# (fonts-wine) or a build is missing. Settings: see ui-lib.sh.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

wt_need wine wineserver Xvfb xdotool import convert compare i686-w64-mingw32-g++-posix
ui_have_tahoma || skip "Wine's Tahoma (Debian package fonts-wine) is not installed"
wt_need_files "$RF_REFLASHER_EXE" "$RF_FIRMWARE_BIN"

wt_begin uiwine-window
PREFIX=$WORK/prefix
APP=$WORK/app
SHOTS=${UIWINE_SHOTS:-$WORK/shots}
mkdir -p "$APP" "$SHOTS"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"
# No PC/SC service: Wine's own winscard finds none, so no reader is listed.
export PCSCLITE_CSOCK_NAME=$WORK/no-pcscd.comm

# Everything started stops on exit (wt_begin); the screenshots stay when
# they went to $UIWINE_SHOTS.

ui_prefix "$PREFIX" || fatal "the Wine prefix could be made"
wine_start_xvfb || fatal "Xvfb started"

# Client coordinates of the main window's controls (as designed).
STATUS_TOP=324
PAGE="17 61 468 212"                 # the notebook page inside the frame
NO_DEVICE="94 137 313 60"            # the no-device panel on the page
SUBTITLE_AREA="16 0 376 60"          # caption panel left of the logo
REST_X=250 REST_Y=150                # a point over nothing that reacts

# centred_on WINDOW OWNER: the window's centre lies within 2 pixels of its
# owner's (the dialogs open centred on the main window). Leaves WINDOW as the
# window last measured.
centred_on() {
  local x y dx dy
  ui_geometry "$2"
  x=$((WIN_X + WIN_W / 2)) y=$((WIN_Y + WIN_H / 2))
  ui_geometry "$1"
  dx=$((WIN_X + WIN_W / 2 - x)) dy=$((WIN_Y + WIN_H / 2 - y))
  [ ${dx#-} -le 2 ] && [ ${dy#-} -le 2 ] || { echo "  centre off by $dx, $dy"; return 1; }
}

# shot NAME: the screen now, and the window last measured, as NAME.png.
shot() {
  ui_shot "$WORK/screen.png"
  ui_crop "$WORK/screen.png" "$SHOTS/$1.png"
}

# --------------------------------------------------------------- English start
ui_start_main "$PREFIX" "$APP" C || fatal "the main window opened"
check "the main window's client area is 502 x 341" ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move $REST_X $REST_Y
sleep 1.5
shot window-nodevice-en
S=$WORK/screen.png
ui_client_crop "$S" "$WORK/client-en.png"

# The close button shows Marlett's cross (black, point-symmetric, at least
# 5 pixels each way), not the letter "r" of a face standing in for Marlett.
close_glyph_is_a_cross() {
  local glyph=$WORK/close-glyph.png w h differ
  ui_x convert "$S" -crop "20x$((UI_CAPTION - UI_BORDER))+$((WIN_X + WIN_W - UI_BORDER - 20))+$((WIN_Y + UI_BORDER))" \
    +repage -fill white +opaque "#000000" -trim +repage "$glyph" || return 1
  ui_x convert "$glyph" -flop "$WORK/close-glyph-mirrored.png" || return 1
  read -r w h <<<"$(identify -format '%w %h' "$glyph")"
  differ=$(compare -metric AE "$glyph" "$WORK/close-glyph-mirrored.png" null: 2>&1)
  [ "$w" -ge 5 ] && [ "$h" -ge 5 ] && [ "$differ" = 0 ] || { echo "  glyph ${w}x$h, $differ pixels differ mirrored"; return 1; }
}
check "caption: the close button's glyph (Wine's Marlett)" close_glyph_is_a_cross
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

# Nothing is cut off at the window's right edge: the caution line (the
# widest text) and the version end inside the client area.
text_fits() {  # DESCRIPTION X Y W H COLOUR FUZZ
  local box bw bh bx by
  if box=$(ui_find_colour "$S" "$2" "$3" "$4" "$5" "$6" "$7"); then
    read -r bw bh bx by <<<"$box"
    check_number "$1" $((bx + bw)) -le $((MAIN_CLIENT_W - 3))
  else
    not_ok "$1 (not found)"
  fi
}
text_fits "the caution line ends inside the window" 16 298 $((MAIN_CLIENT_W - 16)) 18 "#FF0000" 25%
text_fits "the version ends inside the window" 400 $((STATUS_TOP + 2)) $((MAIN_CLIENT_W - 400)) 14 "#000000" 40%

# ------------------------------------------------------------- the keyboard
# The check box has the focus at start-up: Space unticks and ticks it.
CHECK_BOX="16 282 14 14"
ui_key "$MAIN" space
sleep 1
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-unticked.png"
check "Space unticks the focused check box" \
  ui_region_differs "$WORK/client-en.png" "$WORK/client-unticked.png" $CHECK_BOX
ui_key "$MAIN" space
sleep 1
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-ticked.png"
check "Space ticks it again" ui_region_same "$WORK/client-en.png" "$WORK/client-ticked.png" $CHECK_BOX
ui_move $REST_X $REST_Y

# ------------------------------------------------------------- link hover
# A link under the mouse turns blue (and the hand cursor shows); leaving it
# restores the black link.
LANGUAGE_AREA="0 $((STATUS_TOP + 1)) 70 15"
if ui_find_link "$S" $LANGUAGE_AREA "#000000" 30%; then
  ui_move $UI_LINK_X $UI_LINK_Y
  sleep 0.6
  ui_shot "$S"
  check "the language link under the mouse turns blue" ui_has_colour "$S" $LANGUAGE_AREA "#0000FF"
  ui_move $REST_X $REST_Y
  sleep 0.6
  ui_shot "$S"
  check "the language link is black again when the mouse leaves" not ui_has_colour "$S" $LANGUAGE_AREA "#0000FF"
else
  not_ok "the language link is shown"
fi

# ---------------------------------------------------------- the language link
ui_click_colour "$S" 0 $((STATUS_TOP + 1)) 70 15 "#000000" 30% || not_ok "the language link can be clicked"
ui_move $REST_X $REST_Y
sleep 1.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-en-to-de.png"
EN=$WORK/client-en.png DE=$WORK/client-en-to-de.png
check "the language link changes the window's texts" ui_differ "$EN" "$DE"
check "the title stays as it is" test "$(ui_count_windows "$MAIN_TITLE")" = 1
# Text by text (client rectangles of the controls as designed).
check "German: the subtitle" ui_region_differs "$EN" "$DE" 66 0 326 60
check "German: the no-device line" ui_region_differs "$EN" "$DE" 17 137 468 13
check "German: the link for a different firmware" ui_region_differs "$EN" "$DE" 17 176 468 13
check "German: the check box caption" ui_region_differs "$EN" "$DE" 32 280 300 17
check "German: the caution line" ui_region_differs "$EN" "$DE" 16 300 486 13
check "German: the language link" ui_region_differs "$EN" "$DE" 0 $((STATUS_TOP + 1)) 60 16
check "the VID and PID lines stay" ui_region_same "$EN" "$DE" 17 150 468 26
check "the rights notice stays" ui_region_same "$EN" "$DE" 150 $((STATUS_TOP + 1)) 200 16
check "the version stays" ui_region_same "$EN" "$DE" 440 $((STATUS_TOP + 1)) 62 16
check "the logo and the picture stay" ui_region_same "$EN" "$DE" 0 0 66 60
text_fits "German: the caution line ends inside the window" 16 298 $((MAIN_CLIENT_W - 16)) 18 "#FF0000" 25%
ui_click_colour "$S" 0 $((STATUS_TOP + 1)) 70 15 "#000000" 30% || not_ok "the language link can be clicked again"
ui_move $REST_X $REST_Y
sleep 1.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-en-again.png"
check "two clicks on the language link give the English window back" ui_same "$WORK/client-en.png" "$WORK/client-en-again.png"

# ------------------------------------------------------------- about dialog
ui_shot "$S"
ui_find_link "$S" $SUBTITLE_AREA "#0000FF" || fatal "the subtitle's link is shown"
LINK_X=$UI_LINK_X LINK_Y=$UI_LINK_Y
ui_x xdotool mousemove --sync $((CL_X + LINK_X)) $((CL_Y + LINK_Y)) click --repeat 2 --delay 60 1
ABOUT=$(ui_find_window "$DIALOG_TITLE" 20) || fatal "the about dialog opened"
sleep 1
check "a double click opens one about dialog" test "$(ui_count_windows "$DIALOG_TITLE")" = 1
ui_client_of "$ABOUT"
check_number "about dialog: 524 wide" "$CL_W" -eq 524
check_number "about dialog: at least 513 high (support line + 71)" "$CL_H" -ge 513
ui_move 300 250
sleep 0.5
ui_shot "$S"
ui_crop "$S" "$SHOTS/about-en.png"
ui_client_crop "$S" "$WORK/about-en-client.png"
check "about dialog: form colour" ui_pixel_is "$S" 4 4 "#D3D8DD"
check "about dialog: grey frame of the header box" ui_pixel_is "$S" 16 40 "#808080"
check "about dialog: white header box" ui_pixel_is "$S" 300 84 "#FFFFFF"
check "about dialog: the program picture" ui_has_colour "$S" 22 22 60 60 "#2FA64E" 12%
check "about dialog: the maker's logo" ui_has_colour "$S" 408 28 83 48 "#1F4E8C" 15%
check "about dialog: blue links" ui_has_colour "$S" 0 400 524 80 "#0000FF"
check "about dialog: no text reaches the right margin" not ui_has_colour "$S" $((CL_W - 12)) 90 12 $((CL_H - 140)) "#000000" 40%
check "about dialog: white button bar" ui_pixel_is "$S" 4 $((CL_H - 20)) "#FFFFFF"
check "about dialog: grey line on the button bar" ui_pixel_is "$S" 4 $((CL_H - 42)) "#808080"
check "about dialog: centred on the main window" centred_on "$ABOUT" "$MAIN"
ui_acc "$PREFIX" about "$DIALOG_TITLE"
check "about dialog: a screen reader reads its texts" grep -q "^object	statictext	Version 1\.0\.8	" "$WORK/acc-about.txt"
check "about dialog: and reaches its links" grep -q "^child	1	link	.*	Jump	" "$WORK/acc-about.txt"
ui_key "$ABOUT" Escape
check "Escape closes the about dialog" ui_gone "$DIALOG_TITLE"
# The keyboard focus is back where it was: a Space sent to whatever has the
# focus now ticks the check box (and a second one ticks it again).
ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
sleep 0.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-after-about.png"
ui_x xdotool key space
sleep 1
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-after-about-space.png"
check "after the about dialog the check box has the focus again" \
  ui_region_differs "$WORK/client-after-about.png" "$WORK/client-after-about-space.png" $CHECK_BOX
ui_x xdotool key space
sleep 1
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-after-about-space2.png"
check "a second Space ticks it again" \
  ui_region_same "$WORK/client-after-about.png" "$WORK/client-after-about-space2.png" $CHECK_BOX
for key in space Return; do
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_click $LINK_X $LINK_Y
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
    ui_x xdotool type --delay 20 "Z:${WORK//\//\\}\\not-a-container.bin"
    ui_x xdotool key Return
    if MESSAGE=$(ui_find_window "$DIALOG_TITLE" 20); then
      sleep 1
      ui_client_of "$MESSAGE"
      ui_move 10 10
      sleep 0.3
      ui_shot "$S"
      ui_crop "$S" "$SHOTS/message-invalid-firmware-en.png"
      check_number "error message: at least 250 wide" "$CL_W" -ge 250
      check_number "error message: one line gives 98 pixels (42 + 16 + 32 + 8)" "$CL_H" -eq 98
      check "error message: the error icon" ui_has_colour "$S" 16 16 32 32 "#FF0000" 35%
      check "error message: form colour" ui_pixel_is "$S" 4 4 "#D3D8DD"
      check "error message: white button bar" ui_pixel_is "$S" 4 $((CL_H - 10)) "#FFFFFF"
      check "error message: centred on the main window" centred_on "$MESSAGE" "$MAIN"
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

# ------------------------------------------- "Use a different firmware." taken
# An older container: the subtitle names its version and the log tells.
if [ -f "${RF_FIRMWARE_OLD_BIN:-}" ]; then
  cp "$RF_FIRMWARE_OLD_BIN" "$WORK/older.bin"
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_move $REST_X $REST_Y
  sleep 0.5
  ui_shot "$S"
  ui_client_crop "$S" "$WORK/client-before-load.png"
  if ui_click_colour "$S" $NO_DEVICE "#0000FF" && FILE_DIALOG=$(ui_find_window "Load firmware file" 30); then
    sleep 1
    ui_x xdotool type --delay 20 "Z:${WORK//\//\\}\\older.bin"
    ui_x xdotool key Return
    loaded=0
    deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
      grep -q "FW File changed" "$LOG" 2>/dev/null && { loaded=1; break; }
      sleep 0.5
    done
    check "a container chosen in the file dialog is logged" test $loaded = 1
    check "no message for a valid container" ui_gone "$DIALOG_TITLE" 3
    ui_move $REST_X $REST_Y
    sleep 1
    ui_shot "$S"
    ui_client_crop "$S" "$WORK/client-after-load.png"
    check "the subtitle names the new container's version" \
      ui_region_differs "$WORK/client-before-load.png" "$WORK/client-after-load.png" 66 0 326 60
    check "the program picture stays" \
      ui_region_same "$WORK/client-before-load.png" "$WORK/client-after-load.png" 0 0 60 60
  else
    not_ok "the file dialog opens a second time"
  fi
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
  # The German subtitle's link wraps onto a second line: ui_click_link
  # clicks its words there.
  if ui_click_link "$S" $SUBTITLE_AREA "#0000FF"; then
    if ABOUT=$(ui_find_window "$DIALOG_TITLE" 20); then
      ui_client_of "$ABOUT"
      ui_move 300 250
      sleep 0.8
      ui_shot "$S"
      ui_crop "$S" "$SHOTS/about-de.png"
      ui_client_crop "$S" "$WORK/about-de-client.png"
      ok "the German about dialog opened"
      check_number "German about dialog: at least 524 wide" "$CL_W" -ge 524
      check "German about dialog: German captions" ui_region_differs "$WORK/about-en-client.png" "$WORK/about-de-client.png" 16 100 100 13
      check "German about dialog: the usage line stays" ui_region_same "$WORK/about-en-client.png" "$WORK/about-de-client.png" 16 269 490 13
      check "German about dialog: no text reaches the right margin" \
        not ui_has_colour "$S" $((CL_W - 12)) 90 12 $((CL_H - 140)) "#000000" 40%
      ui_key "$ABOUT" Escape
      check "Escape closes the German about dialog" ui_gone "$DIALOG_TITLE"
    else
      not_ok "the German about dialog opened (clicked at $UI_LINK_X, $UI_LINK_Y)"
    fi
  else
    not_ok "the German subtitle's link is shown"
  fi
  ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
  ui_key "$MAIN" alt+F4
  ui_wait_exit 30 && check "the German window closes with exit code 0" test "$UI_EXIT" = 0
else
  not_ok "the German window opened"
fi

wt_finish
