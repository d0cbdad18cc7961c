# Shared pieces of the window tests under Wine and Xvfb (sourced, not run):
# starting the program, finding its windows, reading pixels of their client
# areas and clicking into them. Sources the Wine tests' library
# (tests/wine/wine-test.sh: test lines, work folder, watchdog, warm-up) and
# through it the rig's wine-lib.sh (prefix, Xvfb and relay helpers).
#
# Settings from the environment:
#   RF_REFLASHER_EXE   the 32-bit Reflasher.exe           build/win32/Reflasher.exe
#   RF_FIRMWARE_BIN    an update container to run with    build/native/resources/DEFAULTFIRMWARE.bin
#   UIWINE_SHOTS       folder for the screenshots          the test's work folder
#
# Every call of an X tool is bounded in time (ui_x), and every wait has a
# deadline in seconds, so a window that never comes fails the test instead
# of hanging it.
#
# Client coordinates: a window's outer rectangle comes from xdotool; Wine
# draws the frame itself (Managed=N), with equal borders left, right and
# bottom and the caption on top, so the client origin follows from the
# client size the caller expects.

UIWINE_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../wine/wine-test.sh
source "$UIWINE_SCRIPTS/../../wine/wine-test.sh"

RF_REFLASHER_EXE=${RF_REFLASHER_EXE:-$RIG_REPO/build/win32/Reflasher.exe}
RF_FIRMWARE_BIN=${RF_FIRMWARE_BIN:-$RIG_REPO/build/native/resources/DEFAULTFIRMWARE.bin}

MAIN_TITLE="Vantor Firmware Update Tool V1.0.8"
DIALOG_TITLE="Vantor Firmware Update Tool"
MAIN_CLIENT_W=502
MAIN_CLIENT_H=341

# ui_x COMMAND...: an X tool (xdotool, import, convert, compare) bounded to
# UI_X_TIMEOUT seconds (20).
ui_x() { timeout "${UI_X_TIMEOUT:-20}" "$@"; }

# not COMMAND...: true when the command fails.
not() { ! "$@"; }

# The Tahoma faces Wine ships (Debian package fonts-wine). Without them Wine
# falls back to a wider face and the fixed-size window cuts its texts off.
UI_TAHOMA_FONTS=(/usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf)
# Wine draws the caption's minimise, maximise and close glyphs with its own
# Marlett symbol face (same package); without it they come out as the letters
# of Marlett's code points ("0", "1", "r").
UI_MARLETT_FONT=/usr/share/wine/fonts/marlett.ttf
ui_have_tahoma() {
  local font
  for font in "${UI_TAHOMA_FONTS[@]}" "$UI_MARLETT_FONT"; do [ -f "$font" ] || return 1; done
}

# ui_prefix DIR: a prefix for the window tests: the rig's template, dressed
# by ui_dress_prefix.
ui_prefix() {
  wine_new_prefix "$1" || return 1
  ui_dress_prefix "$1"
}

# ui_dress_prefix PREFIX: the Tahoma faces Wine ships (its "MS Shell Dlg"),
# so text looks and measures as on Windows instead of falling back to a
# substitute; Wine's Marlett, so the caption buttons show their glyphs; and
# .txt files open in Notepad, as on Windows. Wine's wine.inf
# defines the txtfile class (open: notepad.exe "%1") but leaves .txt itself
# to the desktop's file associations, so without this the shell finds no
# program for the log. With UI_MESSAGE_FACE set (and its files in
# UI_MESSAGE_FONTS), that face becomes the system's message font: the face
# the program means by "default".
ui_dress_prefix() {
  local prefix=$1 font
  for font in "${UI_TAHOMA_FONTS[@]}" "$UI_MARLETT_FONT" ${UI_MESSAGE_FACE:+"${UI_MESSAGE_FONTS[@]}"}; do
    cp "$font" "$prefix/drive_c/windows/Fonts/" || return 1
  done
  # The Wine server started for this ends before the tests start theirs: a
  # desktop started now, without the test's display, would serve every
  # window after it.
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 60 wine reg add 'HKCR\.txt' /ve /d txtfile /f >/dev/null 2>&1 || return 1
  if [ -n "${UI_MESSAGE_FACE:-}" ]; then
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      timeout 60 wine reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v MessageFont /t REG_BINARY \
        /d "$(ui_logfont_hex "$UI_MESSAGE_FACE")" /f >/dev/null 2>&1 || return 1
  fi
  WINEPREFIX=$prefix timeout 60 wineserver -w
}

# ui_logfont_hex FACE: a LOGFONTW of FACE, 8 points (height -11), normal
# weight, default character set, as the hex digits of a REG_BINARY value
# (how the registry keeps the system's fonts).
ui_logfont_hex() {
  local face=$1 hex i
  hex=f5ffffff000000000000000000000000900100000000000100000000
  for ((i = 0; i < 32; i++)); do
    if [ $i -lt ${#face} ]; then
      hex+=$(printf '%02x00' "'${face:$i:1}")
    else
      hex+=0000
    fi
  done
  echo "$hex"
}

# The stand-in for the taller message font of newer Windows (Segoe UI, whose
# lines are 1.33 em high): Clear Sans (Debian package fonts-clear-sans),
# 1.35 em, so its lines at 8 points are 15 pixels high as Segoe UI's are,
# 2 more than Tahoma's.
UI_WIDE_FACE="Clear Sans"
UI_WIDE_FONTS=(/usr/share/fonts/truetype/clear-sans/ClearSans-Regular.ttf
               /usr/share/fonts/truetype/clear-sans/ClearSans-Bold.ttf)
UI_WIDE_LINE=15
ui_have_wide_face() {
  local font
  for font in "${UI_WIDE_FONTS[@]}"; do [ -f "$font" ] || return 1; done
}

# ui_text_bands SCREEN X Y W H BACKGROUND [FUZZ]: the text lines inside the
# client rectangle, one per output line as "TOP BOTTOM BASELINE" (client
# rows): a band is a run of pixel rows holding ink (pixels other than
# BACKGROUND beyond FUZZ, 12% by default); its baseline is the row most of
# its inked columns end on, so BOTTOM - BASELINE is how far descenders
# (g, j, p, q, y) reach below it.
ui_text_bands() {
  local screen=$1 x=$2 y=$3 w=$4 h=$5 background=$6 fuzz=${7:-12%}
  ui_x convert "$screen" -crop "${w}x${h}+$((CL_X + x))+$((CL_Y + y))" +repage \
    -fuzz "$fuzz" -fill white -opaque "$background" -fill black +opaque white -depth 8 gray:- 2>/dev/null |
    python3 -c '
import collections, sys
w, h, y0 = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
data = sys.stdin.buffer.read()
if len(data) < w * h:
    sys.exit(1)
ink = [[data[r * w + c] < 128 for c in range(w)] for r in range(h)]
rows = [any(line) for line in ink]
r = 0
while r < h:
    if not rows[r]:
        r += 1
        continue
    top = r
    while r < h and rows[r]:
        r += 1
    bottom = r - 1
    ends = collections.Counter()
    for c in range(w):
        inked = [q for q in range(top, bottom + 1) if ink[q][c]]
        if inked:
            ends[inked[-1]] += 1
    baseline = max(ends.items(), key=lambda e: (e[1], -e[0]))[0]
    print(y0 + top, y0 + bottom, y0 + baseline)
' "$w" "$h" "$y"
}

# ui_rig ARGS...: the rig's command line ($RIG_BIN), bounded in time.
ui_rig() { timeout 60 "$RIG_BIN" "$@"; }

# ui_plug ID SERIAL FIRMWARE [BOOT-SERIAL]: a rig reader of the firmware's
# product (F1A9:3A10), once it runs; BOOT-SERIAL is what its boot loader
# reports (the rig's default otherwise).
ui_plug() {
  printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"%s","product":"Corvanex VELDA 310 F"%s}' \
    "$1" "$2" "$3" "${4:+,\"bootSerial\":\"$4\"}" | ui_rig plug - >/dev/null 2>&1 &&
    ui_rig wait "$1" normal --timeout 20000 >/dev/null 2>&1
}

# ui_firmware ID: the version the rig's reader runs, as "1.01".
ui_firmware() { ui_rig state "$1" | jq -r .firmware.text; }

# ui_with_rig: for a test with rig readers (after wt_begin, with $PREFIX
# set): the rig (in $WORK/rig, no reader yet; ui_plug adds them), the prefix
# (ui_prefix) with the stand-in winscard.dll, which the program then loads,
# and the relay between them (its files in $WORK, on a free port or
# UIWINE_RELAY_PORT). A piece that does not start ends the test.
ui_with_rig() {
  export RIG_DIR=$WORK/rig
  RIG_WINE_TEMPLATE=${RIG_WINE_TEMPLATE:-$RIG_WINE_DIR/template}
  RIG_WINE_DIR=$WORK  # the relay's pid file and log; the template stays where it was
  if [ -n "${UIWINE_RELAY_PORT:-}" ]; then export RIG_RELAY_PORT=$UIWINE_RELAY_PORT; else wine_pick_relay_port || fatal "a free port for the relay"; fi
  export UI_DLLOVERRIDES="winscard=n;mscoree,mshtml="
  wt_track_rig
  ui_rig start >/dev/null || fatal "the rig started"
  ui_prefix "$PREFIX" && wine_install_winscard "$PREFIX" || fatal "the Wine prefix could be made"
  wine_start_relay || fatal "the relay started"
}

# ui_two_readers: ui_with_rig with two readers of the firmware's product, r1
# (V310F-0001) at 1.00 and r2 (V310F-0002) at 1.01.
ui_two_readers() {
  ui_with_rig
  ui_plug r1 V310F-0001 1.00 || fatal "reader 1 plugged"
  ui_plug r2 V310F-0002 1.01 || fatal "reader 2 plugged"
}

# ui_start PREFIX FOLDER LOCALE [ARGS...]: starts Reflasher.exe from FOLDER
# (where the firmware file lies) in the background; sets UI_PID. LOCALE is a
# Unix locale: C for English, de_DE for German.
ui_start() {
  local prefix=$1 folder=$2 locale=$3
  shift 3
  (cd "$folder" && LC_ALL=$locale LANG=$locale WINEPREFIX=$prefix WINEDEBUG=${RIG_WINEDEBUG:--all} \
     WINEDLLOVERRIDES="${UI_DLLOVERRIDES:-mscoree,mshtml=}" exec wine Reflasher.exe "$@") \
    >"$folder/wine.log" 2>&1 &
  UI_PID=$!
  UI_FOLDER=$folder
  UI_PREFIX=$prefix
}

# ui_start_main PREFIX FOLDER LOCALE [ARGS...]: ui_start, then waits for the
# main window and sets MAIN. The prefix is warmed up first (wt_warm), so the
# program is never its first program nor its first window. A start whose
# window X has not mapped after 60 s is reported in full (ui_report_start,
# with Win32's own list of windows) and decided by what Win32 says: a program
# that ended, or one without a visible main window in Win32's view (a hang in
# the program), fails at once. Only a main window that Win32 shows and X
# never mapped (Wine's display side) is retried, once, after Wine is stopped;
# that retry is a note (wt_note), so it shows after a passing run too.
ui_start_main() {
  local attempt prefix=$1
  for attempt in 1 2; do
    wt_warm "$prefix" || { echo "# the prefix did not warm up"; return 1; }
    ui_start "$@"
    MAIN=$(ui_find_window "$MAIN_TITLE" 60) && return 0
    ui_report_start
    kill -0 "$UI_PID" 2>/dev/null || return 1
    if ! grep -qxF "visible	$MAIN_TITLE" "$UI_FOLDER/win32-windows.txt"; then
      echo "# Win32 has no visible main window: the program hangs before showing it"
      return 1
    fi
    [ $attempt = 1 ] || return 1
    wt_note "Win32 showed the main window, X had not mapped it after 60 s; Wine stopped, the program started once more"
    kill "$UI_PID" 2>/dev/null
    wait "$UI_PID" 2>/dev/null
    wine_stop_server "$prefix"
  done
}

# ui_report_start: when the window did not come, says whether the program
# still runs (a hang) or ended (a crash), with Win32's list of top-level
# windows (also kept in win32-windows.txt in the program's folder) and the
# end of Wine's output.
ui_report_start() {
  if kill -0 "$UI_PID" 2>/dev/null; then
    echo "# Reflasher.exe still runs without its window"
    wt_win32_windows "$UI_PREFIX" >"$UI_FOLDER/win32-windows.txt"
    sed 's/^/# Win32 window: /' "$UI_FOLDER/win32-windows.txt"
    ui_report_hang
  else
    wait "$UI_PID"
    echo "# Reflasher.exe ended with $?"
  fi
  tail -n 20 "$UI_FOLDER/wine.log" 2>/dev/null | sed 's/^/# wine: /'
}

# ui_report_hang: what a program that runs without its window shows and
# does: the visible windows' titles, a screenshot (hang.png in its folder)
# and, per thread, its state, processor time and where in the kernel it
# waits, twice 2 s apart, so a hang that shows once in many runs can be told
# from a slow start or a busy loop. (winedbg cannot attach here: it ends the
# program.)
ui_report_hang() {
  local id task round
  for id in $(ui_x xdotool search --onlyvisible --name '.*' 2>/dev/null); do
    echo "# visible window: '$(ui_x xdotool getwindowname "$id" 2>/dev/null)'"
  done
  ui_shot "$UI_FOLDER/hang.png"
  for round in 1 2; do
    for task in /proc/"$UI_PID"/task/*; do
      [ -r "$task/stat" ] || continue
      # stat: comm may hold spaces, so fields count from its closing ")".
      awk -v t="${task##*/}" -v w="$(cat "$task/wchan" 2>/dev/null)" -v s="$(cut -d' ' -f1 "$task/syscall" 2>/dev/null)" \
        '{ sub(/.*\) /, ""); print "# thread " t ": state " $1 ", utime " $12 ", stime " $13 ", wchan " w ", syscall " s }' "$task/stat"
    done
    [ $round = 2 ] || sleep 2
  done
}

# ui_wait_exit SECONDS: waits for the program; sets UI_EXIT (124 on timeout).
ui_wait_exit() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$UI_PID" 2>/dev/null; then
      wait "$UI_PID"
      UI_EXIT=$?
      return 0
    fi
    sleep 0.1
  done
  UI_EXIT=124
  return 1
}

# ui_find_window TITLE [SECONDS]: prints the X window id of the first window
# whose title is exactly TITLE.
ui_find_window() {
  ui_find_window_naming "^$(printf '%s' "$1" | sed 's/[.[\*^$()+?{|]/\\&/g')\$" "${2:-30}"
}

# ui_find_window_naming PATTERN [SECONDS]: prints the X window id of the first
# visible window whose title matches PATTERN (xdotool's regular expression;
# letters, digits and spaces match themselves).
ui_find_window_naming() {
  local deadline=$((SECONDS + ${2:-30})) id
  while :; do
    id=$(ui_x xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# ui_count_windows TITLE: how many visible windows have exactly that title.
ui_count_windows() {
  local pattern
  pattern="^$(printf '%s' "$1" | sed 's/[.[\*^$()+?{|]/\\&/g')\$"
  ui_x xdotool search --onlyvisible --name "$pattern" 2>/dev/null | wc -l
}

# ui_gone TITLE [SECONDS]: true once no visible window has that title.
ui_gone() {
  local deadline=$((SECONDS + ${2:-10}))
  while :; do
    [ "$(ui_count_windows "$1")" = 0 ] && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# ui_gone_naming TEXT [SECONDS]: true once no visible window's title contains TEXT.
ui_gone_naming() {
  local deadline=$((SECONDS + ${2:-10}))
  while :; do
    [ -z "$(ui_x xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# ui_geometry WINDOW: sets WIN_X, WIN_Y, WIN_W, WIN_H (outer rectangle).
ui_geometry() {
  local X=0 Y=0 WIDTH=0 HEIGHT=0 SCREEN WINDOW
  eval "$(ui_x xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^[A-Z]+=[0-9]+$')"
  WIN_X=$X WIN_Y=$Y WIN_W=$WIDTH WIN_H=$HEIGHT
}

# ui_client WINDOW CLIENT_W CLIENT_H: sets CL_X, CL_Y (client origin on the
# screen) and CL_W, CL_H; also remembers the frame (UI_BORDER, UI_CAPTION)
# for ui_client_of. False when the frame does not fit a client of that size.
ui_client() {
  ui_geometry "$1"
  UI_BORDER=$(((WIN_W - $2) / 2))
  UI_CAPTION=$((WIN_H - $3 - UI_BORDER))
  ui_client_of "$1"
  [ "$UI_BORDER" -ge 0 ] && [ "$UI_BORDER" -le 10 ] && [ "$UI_CAPTION" -ge 10 ] && [ "$UI_CAPTION" -le 40 ]
}

# ui_client_of WINDOW: CL_X, CL_Y, CL_W, CL_H of another window with the same
# frame as the last one given to ui_client (the program's dialogs).
ui_client_of() {
  ui_geometry "$1"
  CL_X=$((WIN_X + UI_BORDER))
  CL_Y=$((WIN_Y + UI_CAPTION))
  CL_W=$((WIN_W - 2 * UI_BORDER))
  CL_H=$((WIN_H - UI_CAPTION - UI_BORDER))
}

# ui_client_crop SCREEN FILE: the client area of the last window measured.
ui_client_crop() { ui_x convert "$1" -crop "${CL_W}x${CL_H}+${CL_X}+${CL_Y}" +repage "$2"; }

# ui_shot FILE: the whole screen.
ui_shot() { ui_x import -window root "$1" 2>/dev/null; }

# ui_crop SCREEN FILE: the window last given to ui_geometry, frame included.
ui_crop() { ui_x convert "$1" -crop "${WIN_W}x${WIN_H}+${WIN_X}+${WIN_Y}" +repage "$2"; }

# ui_pixel SCREEN X Y: "#RRGGBB" of the client pixel X, Y (after ui_client).
ui_pixel() {
  ui_x convert "$1" -crop "1x1+$((CL_X + $2))+$((CL_Y + $3))" +repage -depth 8 txt:- 2>/dev/null |
    awk 'NR == 2 { for (i = 1; i <= NF; i++) if ($i ~ /^#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$/) { print toupper($i); exit } }'
}

# ui_pixel_is SCREEN X Y COLOUR: exact colour check.
ui_pixel_is() {
  local got
  got=$(ui_pixel "$1" "$2" "$3")
  [ "$got" = "$4" ] || { echo "  pixel $2,$3 is $got, expected $4"; return 1; }
}

# ui_find_colour SCREEN X Y W H COLOUR [FUZZ]: the bounding box "W H X Y" (client
# coordinates) of the pixels of that colour inside the client rectangle; false
# when there are none.
ui_find_colour() {
  local screen=$1 x=$2 y=$3 w=$4 h=$5 colour=$6 fuzz=${7:-8%} box
  box=$(ui_x convert "$screen" -crop "${w}x${h}+$((CL_X + x))+$((CL_Y + y))" +repage \
          -fuzz "$fuzz" -fill '#123456' -opaque "$colour" \
          -fuzz 0 -fill black +opaque '#123456' -fill white -opaque '#123456' \
          -format '%@' info: 2>/dev/null)
  # %@ of a crop of one colour (none or all of it matching) is 0x0.
  case $box in
    ""|0x0*) return 1 ;;
  esac
  local bw=${box%%x*} rest=${box#*x}
  local bh=${rest%%+*} off=${rest#*+}
  local bx=${off%%+*} by=${off#*+}
  echo "$bw $bh $((x + bx)) $((y + by))"
}

# ui_has_colour SCREEN X Y W H COLOUR [FUZZ]: some pixel of that colour there.
ui_has_colour() { ui_find_colour "$@" >/dev/null; }

# ui_click X Y: left click at client X, Y (after ui_client).
ui_click() { ui_x xdotool mousemove --sync $((CL_X + $1)) $((CL_Y + $2)) click 1; }

# ui_move X Y: the mouse to client X, Y.
ui_move() { ui_x xdotool mousemove --sync $((CL_X + $1)) $((CL_Y + $2)); }

# ui_click_colour SCREEN X Y W H COLOUR: clicks the middle of the pixels of
# that colour inside the rectangle (a link, a button); false when none.
ui_click_colour() {
  local box bw bh bx by
  box=$(ui_find_colour "$@") || return 1
  read -r bw bh bx by <<<"$box"
  ui_click $((bx + bw / 2)) $((by + bh / 2))
}

# ui_click_link SCREEN X Y W H COLOUR [FUZZ]: clicks a link of that colour inside the
# rectangle on its last text line, so a link that wraps onto two lines is hit
# on its words and not in the gap beside them; false when none.
ui_click_link() {
  ui_find_link "$@" || return 1
  ui_click $UI_LINK_X $UI_LINK_Y
}

# ui_find_link SCREEN X Y W H COLOUR [FUZZ]: where ui_click_link clicks, as
# UI_LINK_X, UI_LINK_Y (client coordinates).
ui_find_link() {
  local screen=$1 colour=$6 fuzz=${7:-8%} box bw bh bx by
  box=$(ui_find_colour "$@") || return 1
  read -r bw bh bx by <<<"$box"
  if [ "$bh" -gt 6 ]; then
    box=$(ui_find_colour "$screen" "$bx" $((by + bh - 6)) "$bw" 6 "$colour" "$fuzz") || return 1
    read -r bw bh bx by <<<"$box"
  fi
  UI_LINK_X=$((bx + bw / 2)) UI_LINK_Y=$((by + bh / 2))
}

# ui_region_differs IMAGE1 IMAGE2 X Y W H: the two client crops differ
# inside that rectangle.
ui_region_differs() {
  local a b
  a=$(mktemp --suffix=.png) b=$(mktemp --suffix=.png)
  ui_x convert "$1" -crop "${5}x${6}+${3}+${4}" +repage "$a"
  ui_x convert "$2" -crop "${5}x${6}+${3}+${4}" +repage "$b"
  ui_differ "$a" "$b"
  local rc=$?
  rm -f "$a" "$b"
  return $rc
}
ui_region_same() { ! ui_region_differs "$@"; }

# ui_key WINDOW KEY: a key press sent to the window.
ui_key() {
  # No window manager runs: windowactivate fails at once, and windowfocus
  # --sync could wait for ever, so it gets a few seconds only.
  ui_x xdotool windowactivate --sync "$1" 2>/dev/null || UI_X_TIMEOUT=5 ui_x xdotool windowfocus --sync "$1" 2>/dev/null
  ui_x xdotool key --clearmodifiers "$2"
}

# ui_same IMAGE1 IMAGE2 [FUZZ]: the two images differ in no pixel (beyond FUZZ).
ui_same() {
  local diff
  diff=$(ui_x compare -metric AE -fuzz "${3:-4%}" "$1" "$2" null: 2>&1)
  [ "$diff" = 0 ] || { echo "  $diff pixels differ"; return 1; }
}

# ui_differ IMAGE1 IMAGE2: the two images differ.
ui_differ() { ! ui_same "$1" "$2" >/dev/null; }

# ui_acc PREFIX NAME TITLE [ARGS...]: what a screen reader is told of the
# window titled TITLE (acctree.exe in PREFIX, see tests/wine/acctree.cpp):
# its lines as they come in $WORK/acc-NAME.raw, at the end in
# $WORK/acc-NAME.txt; its exit code.
ui_acc() {
  local prefix=$1 name=$2 tool rc
  shift 2
  tool=$(wt_acctree) || return 1
  timeout 90 bash -c 'WINEPREFIX=$1 WINEDEBUG=-all wine "${@:2}"' _ "$prefix" "$tool" "$@" \
    >"$WORK/acc-$name.raw" 2>"$WORK/acc-$name.err"
  rc=$?
  tr -d '\r' <"$WORK/acc-$name.raw" >"$WORK/acc-$name.txt"
  return $rc
}

# ui_log PREFIX: the program's log file in the prefix's temporary folder.
ui_log() { find "$1/drive_c/users" -name QMRFWULG.txt 2>/dev/null | head -1; }
