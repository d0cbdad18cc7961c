#!/usr/bin/env bash
# The 32-bit program's window under Wine and Xvfb with simulated readers of
# the rig, reached through the stand-in winscard.dll and rig-relay:
#   - two readers of the firmware's product, one at 1.00 and one at 1.01:
#     two rows, each with its button, "up to date" only in the second;
#   - the row button's hover colour;
#   - a click on the first row's button runs a real update of that reader:
#     the progress bar in its row, the other row's button disabled meanwhile,
#     the success message at the end, the reader now at 1.01, both rows up to
#     date after the message; closing the window or ending the session
#     meanwhile is refused, the about dialog does not open, the language link
#     switches the texts and starts no second update; the message's link
#     opens the log in a visible Notepad window;
#   - five readers: the list scrolls by one row (70 pixels) per wheel step;
#   - closing the window ends the program with exit code 0.
#
# Screenshots go to $UIWINE_SHOTS (the work folder by default):
# window-two-readers-en.png, window-updating-en.png, message-success-en.png,
# window-after-update-en.png.
# Every wait has a deadline: a click that starts nothing fails within a
# minute instead of holding the test until ctest's time-out.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick, Wine's Tahoma
# (fonts-wine), root (the rig's pcscd) or a build is missing. Settings: see
# ui-lib.sh and wine-lib.sh.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

wt_need_root
wt_need wine wineserver Xvfb xdotool import convert compare pcscd jq i686-w64-mingw32-g++-posix
ui_have_tahoma || skip "Wine's Tahoma (Debian package fonts-wine) is not installed"
RIG_BIN=${RIG_BIN:-$(dirname "$RIG_RELAY_BIN")/../cli/rig}
wt_need_files "$RF_REFLASHER_EXE" "$RF_FIRMWARE_BIN" "$RIG_BIN" "$RIG_RELAY_BIN" "$RIG_WINSCARD32" "$RIG_WINSCARD64"

wt_begin uiwine-update
PREFIX=$WORK/prefix
APP=$WORK/app
SHOTS=${UIWINE_SHOTS:-$WORK/shots}
mkdir -p "$APP" "$SHOTS"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"

# Everything started stops on exit (wt_begin); the screenshots stay when
# they went to $UIWINE_SHOTS.

ui_two_readers
wine_start_xvfb || fatal "Xvfb started"

# Client coordinates: the list fills the notebook page inside the frame.
LIST_X=17 LIST_Y=61 LIST_W=468 LIST_H=212
ROW=70
S=$WORK/screen.png

# row_box ROW COLOUR [FUZZ]: the bounding box of that colour in the row (list
# coordinates of the first visible rows).
row_box() { ui_find_colour "$S" $LIST_X $((LIST_Y + $1 * ROW)) $LIST_W $ROW "$2" "${3:-3%}"; }
row_has() { row_box "$@" >/dev/null; }
# button_box ROW COLOUR: the bounding box of that exact colour where the
# row's button belongs (right half of the row, 10 to 34 pixels below its
# top), so grey in the row's text does not count.
button_box() {
  ui_find_colour "$S" $((LIST_X + LIST_W / 2)) $((LIST_Y + $1 * ROW + 10)) $((LIST_W / 2)) 24 "$2" 0
}
button_has() { button_box "$@" >/dev/null; }

ui_start_main "$PREFIX" "$APP" C || fatal "the main window opened"
check "the main window's client area is 502 x 341" ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move 250 20

# The rows appear once both readers are identified.
listed=0
deadline=$((SECONDS + 90))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  if button_has 0 "#C0C0C0" && button_has 1 "#C0C0C0"; then listed=1; break; fi
  sleep 0.5
done
[ $listed = 1 ] || fatal "two rows with their buttons are listed"
ok "two rows with their buttons are listed"
sleep 0.5
ui_shot "$S"
ui_crop "$S" "$SHOTS/window-two-readers-en.png"
check "row 1 (1.00): no \"up to date\"" not row_has 0 "#008000"
check "row 2 (1.01): \"up to date\" in green" row_has 1 "#008000"
check "values in blue" row_has 0 "#0000FF"
check "row background: white at the top" ui_pixel_is "$S" $((LIST_X + 2)) $((LIST_Y + 1)) "#FFFFFF"
check "row background: grey at the bottom" ui_pixel_is "$S" $((LIST_X + 2)) $((LIST_Y + ROW - 1)) "#F0F0F0"

read -r bw bh bx by <<<"$(button_box 0 "#C0C0C0")"
BUTTON_X=$((bx + bw / 2)) BUTTON_Y=$((by + bh / 2))
check_number "the button is 16 pixels high" "$bh" -eq 16
check_number "the button's top is 14 pixels below the row's" "$by" -eq $((LIST_Y + 14))
check_number "the button's right edge is 20 pixels inside the row" $((bx + bw)) -eq $((LIST_X + LIST_W - 20))
check_number "the button holds its caption (wider than 60 pixels)" "$bw" -gt 60
ui_move $BUTTON_X $BUTTON_Y
sleep 0.4
ui_shot "$S"
check "the button under the mouse turns hot" button_has 0 "#D8D8D8"
ui_move 250 20
sleep 0.4
ui_shot "$S"
check "the button is normal again when the mouse leaves" button_has 0 "#C0C0C0"

# The subtitle's link (the about dialog) and the language link, clicked
# while the update runs.
ui_find_link "$S" 16 0 376 60 "#0000FF" || fatal "the subtitle's link is shown"
ABOUT_X=$UI_LINK_X ABOUT_Y=$UI_LINK_Y
LANGUAGE_AREA="0 325 70 15"
ui_find_link "$S" $LANGUAGE_AREA "#000000" 30% || fatal "the language link is shown"
LANGUAGE_X=$UI_LINK_X LANGUAGE_Y=$UI_LINK_Y
ui_client_crop "$S" "$WORK/client-before-update.png"

# no_about: no about dialog is open (a message dialog, which may end the
# update meanwhile, is far lower than the about dialog's 513 pixels).
no_about() {
  local id
  for id in $(ui_x xdotool search --onlyvisible --name "^$DIALOG_TITLE\$" 2>/dev/null); do
    ui_geometry "$id"
    [ "$WIN_H" -lt 400 ] || return 1
  done
}

# ------------------------------------------------------------------ the update
ui_click $BUTTON_X $BUTTON_Y
ui_move 250 20
seen_bar=0 seen_disabled=0 shot_taken=0 about_refused=0 language_switched=0
MESSAGE=
# The bar shows within a minute of the click; the whole update (the rig's
# reader rewrites its flash) ends within five.
started=$SECONDS
while [ $SECONDS -lt $((started + 300)) ]; do
  if [ $seen_bar = 0 ] && [ $SECONDS -ge $((started + 60)) ]; then
    ui_shot "$S"
    ui_crop "$S" "$WORK/no-update.png"
    fatal "a click on \"Update firmware\" (at $BUTTON_X, $BUTTON_Y) starts the update within 60 s (see $WORK/no-update.png)"
  fi
  ui_shot "$S"
  if box=$(row_box 0 "#C3C8CD" 1%); then
    read -r fw _ _ _ <<<"$box"
    disabled=0
    button_has 1 "#D0D0D0" && ! button_has 1 "#C0C0C0" && disabled=1 seen_disabled=1
    # The screenshot: the first picture with the other button disabled, and
    # once more when the bar has passed a third.
    if [ $disabled = 1 ] && { [ $shot_taken = 0 ] || { [ $shot_taken = 1 ] && [ "$fw" -ge 140 ]; }; }; then
      ui_crop "$S" "$SHOTS/window-updating-en.png"
      shot_taken=$((fw >= 140 ? 2 : 1))
    fi
    if [ $seen_bar = 0 ]; then
      # Closing is refused while the update runs, and so is the end of the
      # session (wineboot fails when a window refuses it).
      ui_key "$MAIN" alt+F4
      WINEPREFIX=$PREFIX WINEDEBUG=-all timeout 30 wine wineboot --end-session >/dev/null 2>&1
      session_end=$?
      # The about dialog stays closed: its message loop would hold the
      # update's waits until it was closed.
      ui_click $ABOUT_X $ABOUT_Y
      ui_move 250 20
      sleep 1
      no_about && about_refused=1
      [ $about_refused = 1 ] || ui_key "$(ui_find_window "$DIALOG_TITLE" 1)" Escape
      # The language link works and starts nothing else; a second click
      # brings English back.
      ui_click $LANGUAGE_X $LANGUAGE_Y
      ui_move 250 20
      sleep 1
      ui_shot "$S"
      ui_client_crop "$S" "$WORK/client-german-update.png"
      ui_region_differs "$WORK/client-before-update.png" "$WORK/client-german-update.png" 16 300 486 13 &&
        language_switched=1
      ui_click $LANGUAGE_X $LANGUAGE_Y
      ui_move 250 20
    fi
    seen_bar=1
  fi
  kill -0 "$UI_PID" 2>/dev/null || fatal "the program keeps running during the update"
  if [ "$(ui_count_windows "$DIALOG_TITLE")" != 0 ]; then
    MESSAGE=$(ui_find_window "$DIALOG_TITLE" 1)
    break
  fi
  sleep 0.25
done
check "the row shows the progress bar during the update" test $seen_bar = 1
check "the other row's button is disabled during the update" test $seen_disabled = 1
check "a screenshot of the bar with the other button disabled" test $shot_taken != 0
[ -n "$MESSAGE" ] || fatal "a message ends the update"
check "closing the window during the update was refused" test "$(ui_count_windows "$MAIN_TITLE")" = 1
check "ending the session during the update was refused" test "${session_end:-0}" = 1
check "the about dialog does not open during the update" test $about_refused = 1
check "the language link switches the texts during the update" test $language_switched = 1
check "one update ran" test "$(grep -c "Starting FW download" "$(ui_log "$PREFIX")")" = 1
sleep 1
ui_client_of "$MESSAGE"
ui_move 10 10
sleep 0.3
ui_shot "$S"
ui_crop "$S" "$SHOTS/message-success-en.png"
LOG=$(ui_log "$PREFIX")
check "the log reports the success" grep -q "Firmware successfully updated." "$LOG"
check "the message has the information icon, not the error icon" not ui_has_colour "$S" 16 16 32 32 "#FF0000" 25%
check "the message has a blue link (the log file)" ui_has_colour "$S" 60 10 $((CL_W - 60)) $((CL_H - 50)) "#0000FF"
check "the reader runs the new firmware" test "$(ui_firmware r1)" = 1.01
# The link opens the log where the user sees it: the shell's "open" for a
# .txt file starts Notepad, whose visible window names the file.
if ui_click_link "$S" 60 10 $((CL_W - 60)) $((CL_H - 50)) "#0000FF"; then
  ui_move 10 10
  if EDITOR=$(ui_find_window_naming QMRFWULG 60); then
    ok "the log link opens the log in a visible window ($(ui_x xdotool getwindowname "$EDITOR" 2>/dev/null))"
    ui_shot "$S"
    ui_geometry "$EDITOR"
    ui_crop "$S" "$WORK/log-editor.png"
    ui_key "$EDITOR" alt+F4
    check "the editor closes again" ui_gone_naming QMRFWULG
    check "the message stays open after its link ran" test "$(ui_count_windows "$DIALOG_TITLE")" = 1
  else
    not_ok "the log link opens the log in a visible window (a window titled with QMRFWULG)"
  fi
  ui_client_of "$MESSAGE"
else
  not_ok "the log link can be clicked"
fi
ui_key "$MESSAGE" Return
check "Enter closes the success message" ui_gone "$DIALOG_TITLE"

ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
ui_move 250 20
both=0
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  if row_has 0 "#008000" && row_has 1 "#008000" && button_has 0 "#C0C0C0" && button_has 1 "#C0C0C0"; then
    both=1
    break
  fi
  sleep 0.5
done
check "after the update both rows are up to date and their buttons enabled" test $both = 1
ui_crop "$S" "$SHOTS/window-after-update-en.png"

# ------------------------------------------------------------------- scrolling
ui_plug r3 V310F-0003 1.01 && ui_plug r4 V310F-0004 1.01 && ui_plug r5 V310F-0005 1.01 ||
  not_ok "three more readers plugged"
# The scroll bar shows in the view's right edge (its arrow buttons dark).
has_scroll_bar() { ui_has_colour "$S" $((LIST_X + LIST_W - 16)) $LIST_Y 16 16 "#000000" 40%; }
bar=0
deadline=$((SECONDS + 30))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  if has_scroll_bar; then bar=1; break; fi
  sleep 0.5
done
check "more rows than the view holds bring the scroll bar" test $bar = 1

# With five rows (350 pixels in 212) a wheel step moves the view by a whole
# row; the fifth reader may still be on its way, so try a few times.
scrolled=0
ui_move 200 $((LIST_Y + 100))
deadline=$((SECONDS + 60))
while [ $scrolled = 0 ] && [ $SECONDS -lt $deadline ]; do
  ui_x xdotool click --repeat 3 --delay 100 4
  sleep 0.8
  ui_shot "$S"
  ui_client_crop "$S" "$WORK/before-wheel.png"
  ui_x xdotool click 5
  sleep 0.8
  ui_shot "$S"
  ui_client_crop "$S" "$WORK/after-wheel.png"
  # What was 70 pixels down is now at the top of the view.
  ui_x convert "$WORK/before-wheel.png" -crop "420x$((LIST_H - ROW))+$LIST_X+$((LIST_Y + ROW))" +repage "$WORK/b.png"
  ui_x convert "$WORK/after-wheel.png" -crop "420x$((LIST_H - ROW))+$LIST_X+$LIST_Y" +repage "$WORK/a.png"
  ui_same "$WORK/b.png" "$WORK/a.png" >/dev/null && scrolled=1 || sleep 1
done
check "one wheel step scrolls the list by one row (70 pixels)" test $scrolled = 1
ui_x xdotool click 4
sleep 0.8
ui_shot "$S"
ui_client_crop "$S" "$WORK/back-wheel.png"
check "the wheel the other way scrolls back to the top" ui_same "$WORK/before-wheel.png" "$WORK/back-wheel.png"

# ------------------------------------------------------------------- closing
ui_key "$MAIN" alt+F4
if ui_wait_exit 30; then
  check "closing the window ends the program with exit code 0" test "$UI_EXIT" = 0
else
  not_ok "closing the window ends the program"
fi

wt_finish
