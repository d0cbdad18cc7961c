#!/usr/bin/env bash
# The 32-bit program at 96, 120, 144 and 192 dots per inch under Wine and
# Xvfb, with two readers of the rig (ui_two_readers, as the update test): one
# prefix, whose system DPI (HKCU\Control Panel\Desktop\LogPixels) changes
# between the program's starts.
#
# What Wine 8 does with DPI: every process counts as per-monitor aware, with
# the manifest's dpiAwareness or without it; the one DPI of all monitors is
# LogPixels as the process found it at its start (GetDpiForWindow,
# GetDpiForSystem and LOGPIXELSY agree); it never stretches a window's
# picture, draws the frames, captions and check marks at that DPI, and never
# sends WM_DPICHANGED (dpichange.exe sends it here). Its Tahoma Bold is bold
# only in the bitmaps of its small sizes: from 144 DPI on bold texts show
# regular.
#
# At each DPI, on pixels:
#   - the client area is the designed 502 x 341 scaled (the window follows);
#   - the reader list: two rows about 70 scaled pixels apart, their buttons
#     high enough for their captions; the title and the four detail lines of
#     a row all 13 scaled pixels apart (the face's line height where that is
#     more) and inside the row;
#   - the program picture and the logo at their scaled sizes, sharp-edged:
#     as the twice-as-large picture scaled down smoothly (within 3 %) and
#     nearer to it than to the designed picture stretched up;
#   - the about dialog: 524 scaled pixels wide, its text lines at least the
#     face's line height apart, no text at its right margin, its program
#     picture sharp-edged;
#   - at 96: the window and the about dialog pixel for pixel as in
#     docs/screenshots (window-two-readers-en.png, about-en.png);
# then, at 96, WM_DPICHANGED (dpichange.exe, built here from dpichange.cpp)
# to 144: the window at the scaled size and its client area as a start at
# 144 shows it (but for the check box, which Wine draws at the prefix's DPI);
# and back to 96: as before.
#
# Screenshots go to $UIWINE_SHOTS (the work folder by default):
# main-window-NNNdpi.png and about-NNNdpi.png for 120, 144 and 192.
# Exits 77 (skipped) when Wine, Xvfb, xdotool, ImageMagick, python3, Wine's
# Tahoma (fonts-wine), root (the rig's pcscd) or a build is missing.
# Settings: see ui-lib.sh and wine-lib.sh.
set -uo pipefail
source "$(dirname "$0")/ui-lib.sh"

wt_need_root
wt_need wine wineserver Xvfb xdotool import convert compare pcscd python3 i686-w64-mingw32-g++-posix
ui_have_tahoma || skip "Wine's Tahoma (Debian package fonts-wine) is not installed"
RIG_BIN=${RIG_BIN:-$(dirname "$RIG_RELAY_BIN")/../cli/rig}
wt_need_files "$RF_REFLASHER_EXE" "$RF_FIRMWARE_BIN" "$RIG_BIN" "$RIG_RELAY_BIN" "$RIG_WINSCARD32" "$RIG_WINSCARD64"

wt_begin uiwine-dpi
PREFIX=$WORK/prefix
APP=$WORK/app
SHOTS=${UIWINE_SHOTS:-$WORK/shots}
REFERENCE=$RIG_REPO/docs/screenshots
PICTURES=$RIG_REPO/resources/ui
mkdir -p "$APP" "$SHOTS"
cp "$RF_REFLASHER_EXE" "$APP/Reflasher.exe"
cp "$RF_FIRMWARE_BIN" "$APP/firmware.bin"
DPICHANGE=$WORK/dpichange.exe
i686-w64-mingw32-g++-posix -O1 -static -municode -o "$DPICHANGE" "$UIWINE_SCRIPTS/dpichange.cpp" \
  >"$WORK/dpichange-build.log" 2>&1 || fatal "dpichange.exe builds"

ui_two_readers
# Room for the about dialog at 192 DPI (over 1100 pixels high).
RIG_XVFB_SCREEN=2048x1536x24 wine_start_xvfb || fatal "Xvfb started"

PANEL='#D3D8DD'
S=$WORK/screen.png

# px N: N designed pixels at $DPI, rounded as the program rounds (halves
# away from zero).
px() { echo $((($1 * DPI + 48) / 96)); }

# The line height of Wine's Tahoma at the program's 8-point font height
# (-11 designed pixels, scaled toward zero: -11, -13, -16, -22) at each DPI:
# what "a line apart" means for texts that follow their face.
declare -A TAHOMA_LINE=([96]=13 [120]=16 [144]=19 [192]=27)

# set_dpi DPI: the prefix's system DPI for the next start.
set_dpi() {
  WINEPREFIX=$PREFIX WINEDEBUG=-all timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
    /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}

# runs X Y H COLOUR: the runs of exactly COLOUR down the client column X from
# Y on, H pixels, as "TOP BOTTOM" lines (client rows).
runs() {
  ui_x convert "$S" -crop "1x$3+$((CL_X + $1))+$((CL_Y + $2))" +repage -fill white +opaque "$4" \
    -fill black -opaque "$4" -depth 8 gray:- 2>/dev/null |
    python3 -c '
import sys
y0, data = int(sys.argv[1]), sys.stdin.buffer.read()
top = None
for i, v in enumerate(data + b"\xff"):
    if v < 128 and top is None:
        top = i
    elif v >= 128 and top is not None:
        print(y0 + top, y0 + i - 1)
        top = None
' "$2"
}

# lines_apart DESCRIPTION X Y W H BACKGROUND MIN-LINES [PITCH]: the text
# lines in the client rectangle: at least MIN-LINES, each baseline at least
# the face's line height below the one above; with PITCH, all of them
# exactly PITCH apart. Sets LAST_BOTTOM to the last line's bottom.
lines_apart() {
  local what=$1 x=$2 y=$3 w=$4 h=$5 background=$6 min=$7 pitch=${8:-}
  local bands n=0 previous="" top bottom baseline problems="" line=${TAHOMA_LINE[$DPI]}
  bands=$(ui_text_bands "$S" "$x" "$y" "$w" "$h" "$background") || { not_ok "$what (no picture)"; return; }
  while read -r top bottom baseline; do
    [ -n "$top" ] || continue
    if [ -n "$previous" ]; then
      [ $((baseline - previous)) -ge "$line" ] || problems+=" line $n only $((baseline - previous)) pixels below line $((n - 1));"
      if [ -n "$pitch" ] && [ $((baseline - previous)) != "$pitch" ]; then
        problems+=" line $n $((baseline - previous)) pixels below line $((n - 1)), not $pitch;"
      fi
    fi
    previous=$baseline LAST_BOTTOM=$bottom
    n=$((n + 1))
  done <<<"$bands"
  [ $n -ge "$min" ] || problems+=" $n lines, expected at least $min;"
  if [ -z "$problems" ]; then ok "$what"; else not_ok "$what:$problems"; echo "$bands" | sed 's/^/  band /'; fi
}

# sharp_picture DESCRIPTION X Y W H NORMAL DOUBLE BACKGROUND [SHOWN-W]: the
# picture W x H at the client point X, Y (of which the first SHOWN-W columns
# show) is the resource picture DOUBLE (NORMAL at its own size) scaled to
# W x H over BACKGROUND within 3 % (root mean square), and nearer to it than
# to NORMAL stretched to that size.
sharp_picture() {
  local what=$1 x=$2 y=$3 w=$4 h=$5 normal=$PICTURES/$6 double=$PICTURES/$7 background=$8 shown=${9:-$4}
  local sharp blurred source=$double
  ui_x convert "$S" -crop "${shown}x$h+$((CL_X + x))+$((CL_Y + y))" +repage "$WORK/shown.png"
  [ "$(identify -format '%wx%h' "$normal")" = "${w}x$h" ] && source=$normal
  ui_x convert "$source" -filter Triangle -resize "${w}x$h!" -background "$background" -flatten \
    -crop "${shown}x$h+0+0" +repage "$WORK/sharp.png"
  ui_x convert "$normal" -filter Triangle -resize "${w}x$h!" -background "$background" -flatten \
    -crop "${shown}x$h+0+0" +repage "$WORK/blurred.png"
  sharp=$(compare -metric RMSE "$WORK/shown.png" "$WORK/sharp.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  blurred=$(compare -metric RMSE "$WORK/shown.png" "$WORK/blurred.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
  if awk -v s="$sharp" -v b="$blurred" -v same="$([ "$source" = "$normal" ] && echo 1)" \
       'BEGIN { exit !(s < 0.03 && (same || s < b)) }'; then
    ok "$what ($sharp from the scaled picture, $blurred from the stretched one)"
  else
    not_ok "$what: $sharp from the scaled picture, $blurred from the stretched one"
  fi
}

# open_about: the about dialog through the subtitle's link; sets ABOUT and
# its client rectangle.
open_about() {
  ui_click_link "$S" "$(px 16)" 0 "$(px 376)" "$(px 60)" "#0000FF" && ABOUT=$(ui_find_window "$DIALOG_TITLE" 20) &&
    ui_client_of "$ABOUT"
}

# masked FILE OUT: the client picture FILE without the check box's row.
masked() {
  ui_x convert "$1" -fill black -draw "rectangle 0,$(px 276) $(px 320),$(px 300)" "$2"
}

for DPI in 120 144 192 96; do
  echo "# ---------------------------------------------------------------- $DPI DPI"
  set_dpi $DPI || fatal "LogPixels set to $DPI"
  ui_start_main "$PREFIX" "$APP" C || fatal "the main window opened at $DPI DPI"
  W=$(px 502) H=$(px 341)
  check "$DPI DPI: the client area is $W x $H" ui_client "$MAIN" "$W" "$H"
  ui_geometry "$MAIN"
  echo "# $DPI DPI: window $WIN_W x $WIN_H, client $CL_W x $CL_H"
  # The pointer as the update test's screenshot has it at 96; elsewhere
  # where nothing reacts to it.
  if [ $DPI = 96 ]; then ui_move 250 20; else ui_move "$(px 4)" "$(px 200)"; fi

  # The list fills the page inside the frame's line.
  LIST_X=$(($(px 16) + $(px 1))) LIST_Y=$(($(px 60) + $(px 1)))
  LIST_W=$((W - 2 * $(px 16) - 2 * $(px 1)))
  listed=0 deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ]; do
    ui_shot "$S"
    BUTTON_X=$((LIST_X + LIST_W - $(px 20) - 2))
    [ "$(runs $BUTTON_X "$LIST_Y" "$(px 200)" "#C0C0C0" | wc -l)" -ge 2 ] && { listed=1; break; }
    sleep 0.5
  done
  [ $listed = 1 ] || fatal "$DPI DPI: two rows with their buttons are listed"
  sleep 0.5
  ui_shot "$S"
  ui_crop "$S" "$WORK/main-$DPI.png"
  ui_client_crop "$S" "$WORK/client-$DPI.png"
  if [ $DPI = 96 ]; then
    check "96 DPI: the window as in window-two-readers-en.png" ui_same "$WORK/main-96.png" "$REFERENCE/window-two-readers-en.png" 0
  else
    cp "$WORK/main-$DPI.png" "$SHOTS/main-window-${DPI}dpi.png"
  fi

  mapfile -t buttons < <(runs $BUTTON_X "$LIST_Y" "$(px 200)" "#C0C0C0")
  read -r top0 bottom0 <<<"${buttons[0]}"
  read -r top1 bottom1 <<<"${buttons[1]}"
  ROW=$((top1 - top0))
  echo "# $DPI DPI: rows $ROW pixels apart, buttons $((bottom0 - top0 + 1)) pixels high"
  # A row's parts are scaled one by one: within a pixel of 70 scaled ones,
  # more for a face taller than the scaled line.
  check_number "$DPI DPI: rows 70 scaled pixels apart (or more)" $ROW -ge $(($(px 70) - 1))
  PITCH=$(( $(px 13) > TAHOMA_LINE[$DPI] ? $(px 13) : TAHOMA_LINE[$DPI] ))
  check_number "$DPI DPI: the button holds a line of text and 2 scaled pixels" $((bottom0 - top0 + 1)) \
    -ge $((TAHOMA_LINE[$DPI] + $(px 2)))
  for row in 0 1; do
    y=$((LIST_Y + row * ROW))
    lines_apart "$DPI DPI: row $row's five lines $PITCH pixels apart" "$((LIST_X + 1))" "$y" "$(px 200)" "$ROW" \
      "#F8F8F8" 5 "$PITCH"
    check_number "$DPI DPI: row $row's last line ends inside the row" "$LAST_BOTTOM" -lt $((y + ROW))
  done
  sharp_picture "$DPI DPI: the program picture, sharp-edged" "$(px 16)" "$(px 6)" "$(px 50)" "$(px 50)" \
    program-50.bmp program-100.bmp "$PANEL"
  sharp_picture "$DPI DPI: the maker's logo, sharp-edged" "$(px 408)" "$(px 16)" "$(px 83)" "$(px 16)" \
    logo-83x16.bmp logo-166x32.bmp "$PANEL" $(($(px 486) - $(px 408)))

  # ------------------------------------------------------------ about dialog
  if open_about; then
    ui_move "$(px 300)" "$(px 250)"
    sleep 0.8
    ui_shot "$S"
    ui_crop "$S" "$WORK/about-$DPI.png"
    echo "# $DPI DPI: about dialog client $CL_W x $CL_H"
    if [ $DPI = 96 ]; then
      check "96 DPI: the about dialog as in about-en.png" ui_same "$WORK/about-96.png" "$REFERENCE/about-en.png" 0
    else
      cp "$WORK/about-$DPI.png" "$SHOTS/about-${DPI}dpi.png"
    fi
    check_number "$DPI DPI: the about dialog is $(px 524) wide" "$CL_W" -eq "$(px 524)"
    lines_apart "$DPI DPI: the about dialog's text lines a line apart" "$(px 16)" "$(px 92)" \
      $((CL_W - 2 * $(px 16))) $((CL_H - $(px 92) - $(px 44))) "$PANEL" 20
    check "$DPI DPI: no text reaches the about dialog's right margin" \
      not ui_has_colour "$S" $((CL_W - $(px 12))) "$(px 90)" "$(px 12)" $((CL_H - $(px 140))) "#000000" 40%
    sharp_picture "$DPI DPI: the about dialog's program picture, sharp-edged" "$(px 22)" "$(px 22)" "$(px 60)" \
      "$(px 60)" program-60.bmp program-120.bmp "#FFFFFF"
    ui_key "$ABOUT" Escape
    check "$DPI DPI: Escape closes the about dialog" ui_gone "$DIALOG_TITLE"
  else
    not_ok "$DPI DPI: the about dialog opened"
  fi
  ui_client "$MAIN" "$W" "$H"
  [ $DPI = 96 ] && break
  ui_key "$MAIN" alt+F4
  ui_wait_exit 30 && check "$DPI DPI: the window closes with exit code 0" test "$UI_EXIT" = 0
done

# --------------------------------------------------------- WM_DPICHANGED
# The window started at 96 moves (as far as it knows) to a monitor of 144
# DPI, and back.
# dpi_change FROM TO: dpichange.exe's WM_DPICHANGED, answered.
dpi_change() {
  WINEPREFIX=$PREFIX WINEDEBUG=-all timeout 30 wine "$DPICHANGE" "$MAIN_TITLE" "$1" "$2" 2>&1 | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
ui_move 4 200
check "WM_DPICHANGED to 144 is answered" dpi_change 96 144
DPI=144
sleep 1.5
check "after WM_DPICHANGED to 144: the client area is $(px 502) x $(px 341)" ui_client "$MAIN" "$(px 502)" "$(px 341)"
ui_move "$(px 4)" "$(px 200)"
sleep 0.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-changed-144.png"
masked "$WORK/client-changed-144.png" "$WORK/changed-144-masked.png"
masked "$WORK/client-144.png" "$WORK/start-144-masked.png"
check "after WM_DPICHANGED to 144: the client area as at a start at 144 (the check box aside)" \
  ui_same "$WORK/changed-144-masked.png" "$WORK/start-144-masked.png" 0
check "WM_DPICHANGED back to 96 is answered" dpi_change 144 96
DPI=96
sleep 1.5
check "after WM_DPICHANGED back to 96: the client area is 502 x 341" ui_client "$MAIN" 502 341
ui_move 250 20
sleep 0.5
ui_shot "$S"
ui_client_crop "$S" "$WORK/client-changed-96.png"
check "after WM_DPICHANGED back to 96: the client area as before" ui_same "$WORK/client-changed-96.png" "$WORK/client-96.png" 0

ui_key "$MAIN" alt+F4
ui_wait_exit 30 && check "the window closes with exit code 0" test "$UI_EXIT" = 0

wt_finish
