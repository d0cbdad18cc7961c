# The Wine tests' shared pieces (sourced by every Wine test script; the
# prefix, Xvfb and relay helpers underneath are tests/rig/wine/wine-lib.sh):
#
#   ok, not_ok, check,          test lines, counted in $passed and $failed
#   check_number, fatal
#   skip REASON                 the test cannot run here (exit 77); ./test.sh
#                               counts it as a failure
#   wt_begin NAME               the work folder $WORK, the clean-up on exit and
#                               the watchdog
#   wt_finish                   the closing count and the exit code
#   wt_warm PREFIX              the prefix's first program and window are a
#                               stand-in's, never the program under test
#   wt_win32_windows PREFIX     the top-level windows as Win32 sees them
#   wt_acctree                  acctree.exe: what the windows tell screen
#                               readers
#   wt_note TEXT                a line that outlives a passing run
#
# Everything a test starts through these helpers (prefixes' wineservers,
# Xvfb, the relay, the rig) is listed in $WORK/started; the clean-up on exit
# stops it all, and so does the watchdog, a process outside the test's
# process tree, when the test is killed outright (CTest's time-out) and its
# own clean-up never runs.

WT_LIB=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../rig/wine/wine-lib.sh
source "$WT_LIB/../rig/wine/wine-lib.sh"

WT_NAME=${WT_NAME:-$(basename "$0" .sh)}
# Where notes go: ./test.sh sets RF_TEST_NOTES and shows the file at its end.
WT_NOTES=${RF_TEST_NOTES:-$(dirname "$RIG_WINE_DIR")/test-notes.txt}

passed=0
failed=0
ok() {
  echo "ok - $1"
  passed=$((passed + 1))
}
not_ok() {
  echo "not ok - $1"
  failed=$((failed + 1))
}

# check DESCRIPTION COMMAND...: one test line from a command's success. The
# command runs in the script's own shell (what it sets stays set); its output
# is shown, indented, when it fails.
check() {
  local what=$1 out
  shift
  out=$(mktemp "${TMPDIR:-/tmp}/wine-check.XXXXXX")
  if "$@" >"$out" 2>&1; then
    ok "$what"
  else
    not_ok "$what"
    sed 's/^/    /' "$out"
  fi
  rm -f "$out"
  return 0
}

# check_number DESCRIPTION GOT OP WANT: one test line from a comparison of
# numbers (test's -eq, -ge, -le ...); a failure shows the measured value.
check_number() {
  if [ -n "$2" ] && test "$2" "$3" "$4" 2>/dev/null; then ok "$1"; else not_ok "$1 (measured ${2:-nothing})"; fi
}

# fatal DESCRIPTION: a failed check that ends the test.
fatal() {
  not_ok "$1"
  echo "# $passed passed, $failed failed"
  exit 1
}

# skip REASON: the test cannot run on this machine.
skip() {
  echo "SKIP: $*"
  exit 77
}

# wt_need TOOL...: skips unless every tool is installed; with wine, also
# unless Wine runs 32-bit programs (Debian's wine32:i386, whose loader is
# /usr/lib/wine/wine beside wine64's).
wt_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
  case " $* " in
    *" wine "*)
      if [ -x /usr/lib/wine/wine64 ] && [ ! -x /usr/lib/wine/wine ]; then
        skip "Wine's 32-bit part (Debian package wine32:i386) is not installed"
      fi ;;
  esac
}

# wt_need_files FILE...: skips unless every file is built.
wt_need_files() {
  local f
  for f in "$@"; do
    [ -f "$f" ] || skip "$f is not built"
  done
}

wt_need_root() { [ "$(id -u)" = 0 ] || skip "the rig's pcscd needs root (private mount namespace)"; }

# wt_begin NAME: a fresh work folder $WORK; on exit everything started is
# stopped, then $WORK goes unless a check failed or the test ended with an
# error. The script may define wt_on_exit for its own last steps (run first).
wt_begin() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX") || exit 1
  WINE_TRACK_FILE=$WORK/started
  : >"$WINE_TRACK_FILE"
  setsid -f bash "$WT_LIB/stop-started.sh" --after $$ "$WINE_TRACK_FILE" >/dev/null 2>&1 </dev/null
  trap wt_end EXIT
  trap 'exit 130' INT TERM
}

wt_end() {
  local rc=$? i
  trap - INT TERM
  [ "$(type -t wt_on_exit)" = function ] && wt_on_exit
  bash "$WT_LIB/stop-started.sh" "$WINE_TRACK_FILE"
  # The watchdog has nothing left to do.
  for i in $(seq 20); do [ -s "$WINE_TRACK_FILE.watchdog" ] && break; sleep 0.1; done
  [ -s "$WINE_TRACK_FILE.watchdog" ] && kill "$(cat "$WINE_TRACK_FILE.watchdog")" 2>/dev/null
  if [ $rc = 0 ] && [ $failed = 0 ]; then
    rm -rf "$WORK"
  else
    echo "files kept in $WORK"
  fi
  exit $rc
}

# wt_finish: the closing count; the exit code says whether every check passed.
wt_finish() {
  echo "# $passed passed, $failed failed"
  [ $failed -eq 0 ] && exit 0
  exit 1
}

# wt_note TEXT: a line that outlives a passing run: printed, and added to
# $WT_NOTES, which ./test.sh shows at its end.
wt_note() {
  echo "# NOTE: $*"
  mkdir -p "$(dirname "$WT_NOTES")" && echo "$(date -u +%FT%TZ) $WT_NAME: $*" >>"$WT_NOTES"
}

# wt_track_rig: the rig of $RIG_DIR, run by $RIG_BIN, is stopped on exit.
wt_track_rig() { wine_track rig "$RIG_DIR" "$RIG_BIN"; }

# wt_tool NAME [LIBRARY...]: prints the path of the test program NAME.exe
# (NAME.cpp here, linked with the libraries), built with MinGW beside the
# prefix template once per version of its source.
wt_tool() {
  local name=$1 source=$WT_LIB/$1.cpp dir exe
  shift
  dir=$(dirname "$RIG_WINE_TEMPLATE")
  exe=$dir/$name-$(sha1sum <"$source" | cut -c1-12).exe
  mkdir -p "$dir" || return 1
  (
    flock 8
    [ -f "$exe" ] && exit 0
    i686-w64-mingw32-g++-posix -O1 -static -municode -o "$exe.new" "$source" "$@" && mv "$exe.new" "$exe"
  ) 8>"$dir/$name.lock" >"$dir/$name-build.log" 2>&1 || {
    wine_say "cannot build $name.exe; see $dir/$name-build.log"
    return 1
  }
  echo "$exe"
}

# wt_wintexts: prints the path of wintexts.exe (wintexts.cpp).
wt_wintexts() { wt_tool wintexts; }

# wt_acctree: prints the path of acctree.exe (acctree.cpp), the screen
# reader's view of a program's windows.
wt_acctree() { wt_tool acctree -loleacc -lole32 -loleaut32 -luuid; }

# wt_wine PREFIX PROGRAM ARGS...: a Windows program in PREFIX, as the tests
# run them (no debug output, the stand-in winscard.dll when installed).
wt_wine() {
  local prefix=$1
  shift
  WINEPREFIX=$prefix WINEDEBUG=${RIG_WINEDEBUG:--all} WINEDLLOVERRIDES="winscard=n;mscoree,mshtml=" wine "$@"
}

# wt_win32_windows PREFIX: one line per top-level window with a title in
# PREFIX, "visible<TAB>TITLE" or "hidden<TAB>TITLE" (Win32's IsWindowVisible,
# whatever X shows).
wt_win32_windows() {
  local tool
  tool=$(wt_wintexts) || return 1
  timeout 30 bash -c 'WINEPREFIX=$1 WINEDEBUG=-all wine "$2" --list' _ "$1" "$tool" 2>/dev/null | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# wt_win32_shows PREFIX TITLE: Win32 has a visible top-level window titled TITLE.
wt_win32_shows() { wt_win32_windows "$1" | grep -qxF "visible	$2"; }

# wt_server_state PREFIX WHEN: the prefix's wineserver as the system sees it:
# its folder (named after the prefix's device and inode, under
# /tmp/.wine-UID, or with Debian's Wine under the folder the prefix's file
# "wineserver" names) and every wineserver running with its own folder.
wt_server_state() {
  local dev ino dir root p
  read -r dev ino < <(stat -c '%d %i' "$1" 2>/dev/null) || { echo "# $2: no prefix $1"; return 0; }
  root=/tmp/.wine-$(id -u)
  [ -r "$1/wineserver" ] && root=${TMPDIR:-/tmp}/$(cat "$1/wineserver")
  dir=$root/server-$(printf '%x-%x' "$dev" "$ino")
  echo "# $2: prefix $1, server folder $dir: $(ls -A "$dir" 2>/dev/null | tr '\n' ' ')"
  for p in $(pgrep '^wineserver'); do
    echo "#   wineserver $p in $(readlink "/proc/$p/cwd" 2>/dev/null), started $(ps -o lstart= -p "$p" 2>/dev/null)"
  done
}

# wt_warm PREFIX: before the program under test, a stand-in (wintexts.exe
# --warm) is the prefix's first program: its wineserver starts and stays
# until the test stops it (wineserver -p), and the stand-in's window has to
# show on the X display before it ends. A stand-in that ends before its
# window showed gets one more try with a new wineserver, with a note; a
# prefix or display that does not get there fails here, before the program
# under test ran. Its log, with Wine's errors and the wineservers' state, is
# $WORK/warm-up-NAME.log, NAME the prefix's folder. Needs DISPLAY and xdotool.
wt_warm() {
  local prefix=$1 rc log said
  log=${WORK:-${TMPDIR:-/tmp}}/warm-up-$(basename "$prefix").log
  : >"$log"
  wt_warm_once "$prefix" "$log" 1
  rc=$?
  [ $rc -eq 3 ] || return $rc
  # The stand-in ended at once, before the program under test ever ran: it
  # could not make its window. Once more with a new wineserver, noted with
  # Wine's first error, so that it shows at the end of a passing run.
  said=$(grep -F ':err:' "$log" | head -n 3 | sed 's/^[0-9a-f]*://' | paste -sd '|')
  wt_note "the warm-up stand-in ended before its window showed (${said:-Wine said nothing}); warmed up again with a new wineserver"
  wine_stop_server "$prefix"
  wt_warm_once "$prefix" "$log" 2
  rc=$?
  [ $rc -ne 3 ] || rc=1
  return $rc
}

# wt_warm_once PREFIX LOG ATTEMPT: one warm-up; 3 when the stand-in ended
# before its window showed.
wt_warm_once() {
  local prefix=$1 log=$2 tool pid deadline=$((SECONDS + 60)) i rc
  tool=$(wt_wintexts) || return 1
  command -v xdotool >/dev/null || { wine_say "xdotool is not installed"; return 1; }
  [ -n "${DISPLAY:-}" ] || { wine_say "no DISPLAY to warm up"; return 1; }
  wine_track prefix "$prefix"
  wt_server_state "$prefix" "before the warm-up (attempt $3)" >>"$log"
  WINEPREFIX=$prefix wineserver -p
  rm -f "$prefix/drive_c/rf-warm.done"
  # Wine's own lines (the stand-in prints nothing with --warm; Wine's errors
  # stay on) say why a warm-up failed.
  WINEPREFIX=$prefix WINEDEBUG=${RIG_WINEDEBUG:-fixme-all} wine "$tool" --warm 'C:\rf-warm.done' 120 >>"$log" 2>&1 &
  pid=$!
  until timeout 10 xdotool search --onlyvisible --name '^rf warm-up$' >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      rc=0
      wait "$pid" || rc=$?
      wine_say "the warm-up program ended with $rc before its window showed, after $((60 - deadline + SECONDS)) s"
      xdotool getdisplaygeometry >/dev/null 2>&1 || wine_say "the display $DISPLAY does not answer"
      wt_server_state "$prefix" "after the failed warm-up" >>"$log"
      tail -n 30 "$log" | sed 's/^/wine: warm-up: /' >&2
      return 3
    fi
    if [ $SECONDS -ge $deadline ]; then
      wine_say "the warm-up window did not show in 60 s"
      tail -n 20 "$log" | sed 's/^/wine: warm-up: /' >&2
      kill "$pid" 2>/dev/null
      return 1
    fi
    sleep 0.2
  done
  touch "$prefix/drive_c/rf-warm.done"
  for i in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    wine_say "the warm-up program did not end within 30 s"
    kill "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid" || { wine_say "the warm-up program ended with $?"; return 1; }
  rm -f "$prefix/drive_c/rf-warm.done"
}
