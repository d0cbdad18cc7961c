#!/usr/bin/env bash
# The keyboard path to an update: the 32-bit program's window under Wine and
# Xvfb with two simulated readers at 1.00 (the rig, reached through the
# stand-in winscard.dll and rig-relay), used with key presses only:
#   - Shift+Tab from the check box (which has the focus at start) reaches the
#     reader list: the first row's button shows the focus rectangle;
#   - Down moves it to the second row's button, Up back, Down again;
#   - Enter presses it: the second reader is updated (the progress in its
#     row, the message at the end), the first one is left alone;
#   - Enter closes the message; Tab from the check box reaches the language
#     link in the status bar (its focus rectangle), Enter switches the texts.
# Along the way, what a screen reader is told (acctree.exe in the same
# prefix, through the platform's accessibility interface from another
# process): the list named "Devices" with one push button per row, named
# "Update firmware, <the row's title>" (the rig's titles, PC/SC names, show
# the serial number already), its focus following
# the keyboard's; during the update the other row's button unavailable, its
# default action refused; after the language switch the German names; the
# default action of the second row's button then updates that reader again.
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

wt_begin uiwine-keyboard
PREFIX=$WORK/prefix
APP=$WORK/app
mkdir -p "$APP"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"

# Everything started stops on exit (wt_begin); the program too.
wt_on_exit() { [ -n "${UI_PID:-}" ] && kill "$UI_PID" 2>/dev/null; }

ui_with_rig
ui_plug k1 KEYB-0001 1.00 || fatal "reader 1 plugged"
ui_plug k2 KEYB-0002 1.00 || fatal "reader 2 plugged"
wine_start_xvfb || fatal "Xvfb started"

# Client coordinates: the list fills the notebook page inside the frame.
LIST_X=17 LIST_Y=61 LIST_W=468
ROW=70
S=$WORK/screen.png
# button_area ROW: where the row's button is (right half, 10 to 34 pixels
# below the row's top), as X Y W H.
button_area() { echo "$((LIST_X + LIST_W / 2)) $((LIST_Y + $1 * ROW + 10)) $((LIST_W / 2)) 24"; }
# client NAME: a screenshot of the client area now, as $WORK/NAME.png.
client() {
  sleep 0.7
  ui_shot "$S"
  ui_client_crop "$S" "$WORK/$1.png"
}

wt_acctree >/dev/null || fatal "acctree.exe builds"
acc() { ui_acc "$PREFIX" "$@"; }
# part NAME BUTTON: "ROLE STATES ACTION" of the part named BUTTON in acc NAME.
part() { awk -F'\t' -v n="$2" '$1 == "child" && $4 == n { print $3, $5, $6 }' "$WORK/acc-$1.txt"; }
# acc_is NAME BUTTON WANT: that part is WANT ("pushbutton focusable Press").
acc_is() {
  local got
  got=$(part "$1" "$2")
  [ "$got" = "$3" ] || { echo "  $2: got '$got', want '$3'"; sed 's/^/  | /' "$WORK/acc-$1.txt"; return 1; }
}
# list_focus NAME: the focus the list reports in acc NAME ("none", "self", a child id).
list_focus() { awk -F'\t' '$1 == "object" && $2 == "list" { sub("focus=", "", $5); print $5 }' "$WORK/acc-$1.txt"; }
B1="Update firmware, VELDA 310 F (KEYB-0001) 00 00"
B2="Update firmware, VELDA 310 F (KEYB-0002) 01 00"

ui_start_main "$PREFIX" "$APP" C || fatal "the main window opened"
check "the main window's client area is 502 x 341" ui_client "$MAIN" $MAIN_CLIENT_W $MAIN_CLIENT_H
# The pointer rests away from the list: no hover colours the buttons.
ui_x xdotool mousemove 1 1
listed=0
deadline=$((SECONDS + 90))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  if ui_find_colour "$S" $(button_area 0) "#C0C0C0" 0 >/dev/null &&
    ui_find_colour "$S" $(button_area 1) "#C0C0C0" 0 >/dev/null; then
    listed=1
    break
  fi
  sleep 0.5
done
[ $listed = 1 ] || fatal "two rows with their buttons are listed"
client before
acc listed "$MAIN_TITLE"
check "screen reader: the list is named Devices" \
  awk -F'\t' '$1 == "object" && $2 == "list" && $3 == "Devices" { found = 1 } END { exit !found }' "$WORK/acc-listed.txt"
check "screen reader: the first row's button" acc_is listed "$B1" "pushbutton focusable Press"
check "screen reader: the second row's button" acc_is listed "$B2" "pushbutton focusable Press"
check "screen reader: the list has not the focus" test "$(list_focus listed)" = none

ui_key "$MAIN" shift+Tab
client tab
check "Shift+Tab: the first row's button shows the focus" ui_region_differs "$WORK/before.png" "$WORK/tab.png" $(button_area 0)
check "Shift+Tab: the second row's button does not" ui_region_same "$WORK/before.png" "$WORK/tab.png" $(button_area 1)
acc tab "$MAIN_TITLE"
check "screen reader: Shift+Tab focuses the first row's button" acc_is tab "$B1" "pushbutton focused+focusable Press"
check "screen reader: the list's focus is its first part" test "$(list_focus tab)" = 1
ui_key "$MAIN" Down
client down
check "Down: the focus leaves the first row's button" ui_region_same "$WORK/before.png" "$WORK/down.png" $(button_area 0)
check "Down: the second row's button shows it" ui_region_differs "$WORK/before.png" "$WORK/down.png" $(button_area 1)
acc down "$MAIN_TITLE"
check "screen reader: Down focuses the second row's button" acc_is down "$B2" "pushbutton focused+focusable Press"
check "screen reader: the first row's button has lost it" acc_is down "$B1" "pushbutton focusable Press"
ui_key "$MAIN" Up
client up
check "Up: the focus back on the first row's button" ui_same "$WORK/tab.png" "$WORK/up.png" 0
ui_key "$MAIN" Down
ui_key "$MAIN" Return

# The second row shows the progress; the message ends the update. Once, a
# screen reader looks at the list meanwhile.
seen_bar=0
seen_acc=0
MESSAGE=
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ]; do
  ui_shot "$S"
  ui_find_colour "$S" $LIST_X $((LIST_Y + ROW)) $LIST_W $ROW "#C3C8CD" 1% >/dev/null 2>&1 && seen_bar=1
  if [ $seen_bar = 1 ] && [ $seen_acc = 0 ]; then
    seen_acc=1
    acc updating "$MAIN_TITLE"
    check "screen reader: the updated row is a progress bar" \
      awk -F'\t' '$1 == "child" && $3 == "progressbar" && $7 ~ / %$/ { found = 1 } END { exit !found }' \
      "$WORK/acc-updating.txt"
    check "screen reader: the other row's button is unavailable" acc_is updating "$B1" "pushbutton unavailable+focusable Press"
    acc refused "$MAIN_TITLE" --do "$B1"
    check_number "screen reader: its default action is refused (exit code)" $? -eq 1
  fi
  if [ "$(ui_count_windows "$DIALOG_TITLE")" != 0 ]; then
    MESSAGE=$(ui_find_window "$DIALOG_TITLE" 1)
    break
  fi
  sleep 0.25
done
[ -n "$MESSAGE" ] || fatal "a message ends the update started by Enter"
check "the second row showed the progress" test $seen_bar = 1
check "the second reader was updated to 1.01" test "$(ui_firmware k2)" = 1.01
check "the first reader was left at 1.00" test "$(ui_firmware k1)" = 1.00
check "one update ran" test "$(grep -c "Starting FW download" "$(ui_log "$PREFIX")")" = 1
check "a screen reader looked at the list during the update" test $seen_acc = 1
# A screen reader keeps the message's text object while the message closes:
# its window is gone, the object answers that it is disconnected.
acc hold "$DIALOG_TITLE" --hold statictext 60 &
HOLD=$!
for _ in $(seq 100); do grep -q '^held' "$WORK/acc-hold.raw" 2>/dev/null && break; sleep 0.2; done
ui_key "$MESSAGE" Return
check "Enter closes the message" ui_gone "$MESSAGE" 10
wait $HOLD
check_number "screen reader: the message's window went while its object was held (exit code)" $? -eq 0
check "screen reader: the message's text was read" grep -q "^held	Firmware successfully updated\. " "$WORK/acc-hold.txt"
# The program disconnects the object (CoDisconnectObject) when its window
# goes: Windows' COM then answers RPC_E_DISCONNECTED (0x80010108) for it,
# Wine's RPC_S_UNKNOWN_IF (0x800706b5), and the object itself would answer
# RPC_E_DISCONNECTED too.
check "screen reader: the held object answers that it is disconnected" \
  grep -qxE "after	0x(80010108|800706b5)" "$WORK/acc-hold.txt"

# The language link in the status bar, reached by Tab from the check box.
LANGUAGE_AREA="0 325 70 15"
CHECK_LABEL_AREA="36 281 300 15"
client after
ui_key "$MAIN" Tab
client language-focus
check "Tab: the language link shows the focus" ui_region_differs "$WORK/after.png" "$WORK/language-focus.png" $LANGUAGE_AREA
ui_key "$MAIN" Return
client language-switched
check "Enter on the language link switches the texts" \
  ui_region_differs "$WORK/after.png" "$WORK/language-switched.png" $CHECK_LABEL_AREA

# The screen reader's names follow the language; the default action of the
# second row's button updates that reader (once more) as a click would.
B1_DE="Firmware aktualisieren, VELDA 310 F (KEYB-0001) 00 00"
B2_DE="Firmware aktualisieren, VELDA 310 F (KEYB-0002) 01 00"
acc german "$MAIN_TITLE"
check "screen reader: the German names" acc_is german "$B1_DE" "pushbutton focusable Drücken"
acc press "$MAIN_TITLE" --do "$B2_DE"
check_number "screen reader: the second row's default action is taken (exit code)" $? -eq 0
MESSAGE=
deadline=$((SECONDS + 120))
while [ $SECONDS -lt $deadline ] && [ -z "$MESSAGE" ]; do
  [ "$(ui_count_windows "$DIALOG_TITLE")" != 0 ] && MESSAGE=$(ui_find_window "$DIALOG_TITLE" 1)
  sleep 0.25
done
[ -n "$MESSAGE" ] || fatal "a message ends the update started by the screen reader"
LOG=$(ui_log "$PREFIX")
check "the default action started a second update" test "$(grep -c "Starting FW download" "$LOG")" = 2
check "both updates were the second reader's" \
  test "$(grep -o 'Device serial = [^[:space:]]*' "$LOG" | sort -u)" = "Device serial = KEYB-0002"
check "the first reader was still left alone" test "$(ui_firmware k1)" = 1.00
ui_key "$MESSAGE" Return
check "Enter closes the message" ui_gone "$MESSAGE" 10
wt_finish
