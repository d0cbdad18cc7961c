# Shared pieces for running the real Reflasher.exe under Wine against the
# reader rig (sourced by run.sh's scripts/run-demo.sh and by the deliverable's
# Wine tests). One work folder holds everything a run starts: the rig
# ($RF_WORK/rig), the relay's pid file and log, and a Wine prefix with the
# stand-in winscard.dll and the program in C:\Reflasher. rf_stop_all stops it
# all; nothing stays running.
#
# Settings (environment, with defaults):
#   RF_BUILD_NATIVE / RF_BUILD_WIN32 / RF_BUILD_WIN64   build/native, build/win32, build/win64
#   RF_REFLASHER_EXE    the program (found in the win32 build when not set)
# The Wine template, relay and winscard.dll settings are those of
# tests/rig/wine/wine-lib.sh.

RF_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
RF_BUILD_NATIVE=${RF_BUILD_NATIVE:-$RF_REPO/build/native}
RF_BUILD_WIN32=${RF_BUILD_WIN32:-$RF_REPO/build/win32}
RF_BUILD_WIN64=${RF_BUILD_WIN64:-$RF_REPO/build/win64}
RIG_BIN=${RIG_BIN:-$RF_BUILD_NATIVE/tests/rig/cli/rig}
RIG_RELAY_BIN=${RIG_RELAY_BIN:-$RF_BUILD_NATIVE/tests/rig/relay/rig-relay}
RIG_WINSCARD32=${RIG_WINSCARD32:-$RF_BUILD_WIN32/tests/rig/relay/winscard.dll}
RIG_WINSCARD64=${RIG_WINSCARD64:-$RF_BUILD_WIN64/tests/rig/relay/winscard.dll}
export RIG_BIN RIG_RELAY_BIN RIG_WINSCARD32 RIG_WINSCARD64
# shellcheck source=../../wine/wine-test.sh
source "$RF_REPO/tests/wine/wine-test.sh"

RF_PROGRAM_DIR='C:\Reflasher'
RF_PROGRAM='C:\Reflasher\Reflasher.exe'
RF_LOG_NAME=QMRFWULG.txt

rf_say() { echo "reflasher-wine: $*" >&2; }

# Test lines (ok, not_ok, check, skip ...): tests/wine/wine-test.sh.
equals() { [ "$1" = "$2" ] || { echo "got '$1', expected '$2'"; return 1; }; }

# rf_find_reflasher: prints the path of the built Reflasher.exe.
rf_find_reflasher() {
  if [ -n "${RF_REFLASHER_EXE:-}" ]; then
    echo "$RF_REFLASHER_EXE"
    return
  fi
  local candidate
  for candidate in "$RF_BUILD_WIN32/src/app/win32/Reflasher.exe" "$RF_BUILD_WIN32/src/app/Reflasher.exe" \
                   "$RF_BUILD_WIN32/Reflasher.exe"; do
    [ -f "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "$RF_BUILD_WIN32/src/app/win32/Reflasher.exe"
}

# rf_missing_pieces: prints every built file a run needs that is missing.
rf_missing_pieces() {
  local f
  for f in "$(rf_find_reflasher)" "$RIG_BIN" "$RIG_RELAY_BIN" "$RIG_WINSCARD32" "$RIG_WINSCARD64"; do
    [ -f "$f" ] || echo "$f"
  done
}

# rf_begin WORK: makes WORK the run's folder and picks a relay port.
rf_begin() {
  RF_WORK=$1
  mkdir -p "$RF_WORK"
  export RIG_DIR=$RF_WORK/rig
  RF_PREFIX=$RF_WORK/prefix
  RIG_WINE_DIR=$RF_WORK  # the relay's pid file and log; the template stays where it is
  mkdir -p "$(dirname "$RIG_WINE_TEMPLATE")"
  wine_pick_relay_port
}

# rf_start_rig: starts the rig and points PCSCLITE_CSOCK_NAME at its pcscd.
rf_start_rig() {
  wt_track_rig
  "$RIG_BIN" start >"$RF_WORK/rig-start.log" 2>&1 || { rf_say "rig start failed:"; cat "$RF_WORK/rig-start.log" >&2; return 1; }
  local line
  line=$("$RIG_BIN" env) || return 1
  export PCSCLITE_CSOCK_NAME=${line#*=}
}

# rf_plug JSON: plugs a simulated reader and waits until pcscd serves it.
rf_plug() {
  local id
  id=$(echo "$1" | "$RIG_BIN" plug -) || { rf_say "rig plug failed: $1"; return 1; }
  "$RIG_BIN" wait "$id" --timeout 15000 >>"$RF_WORK/rig-wait.log" 2>&1 || { rf_say "reader $id did not come up"; return 1; }
}

rf_state() { "$RIG_BIN" state "$1"; }
rf_firmware() { rf_state "$1" | jq -r '.firmware.text'; }
rf_mode() { rf_state "$1" | jq -r '.bootMode'; }
rf_pages() { rf_state "$1" | jq -r '.flash.pagesReceived // 0'; }

# rf_make_prefix [EXE]: a fresh prefix with the stand-in winscard.dll and the
# program (default: the built Reflasher.exe) as C:\Reflasher\Reflasher.exe.
rf_make_prefix() {
  local exe=${1:-$(rf_find_reflasher)}
  RF_WARM_PREFIX=
  wine_new_prefix "$RF_PREFIX" && wine_install_winscard "$RF_PREFIX" || return 1
  rf_install_program "$exe"
}

# rf_warm: before the program's first start in a prefix, the prefix and the
# display are warmed up (wt_warm), so the program is never the prefix's
# first program. Needs DISPLAY (rf_start_services).
rf_warm() {
  [ "${RF_WARM_PREFIX:-}" = "$RF_PREFIX" ] && return 0
  wt_warm "$RF_PREFIX" >>"$RF_WORK/wine.out" 2>&1 || { rf_say "the prefix $RF_PREFIX did not warm up"; return 1; }
  RF_WARM_PREFIX=$RF_PREFIX
}

# rf_program_dir: the Linux path of C:\Reflasher.
rf_program_dir() { echo "$RF_PREFIX/drive_c/Reflasher"; }

# rf_install_program EXE: puts EXE in C:\Reflasher (an empty folder but for it).
rf_install_program() {
  rm -rf "$(rf_program_dir)" && mkdir -p "$(rf_program_dir)" && cp "$1" "$(rf_program_dir)/Reflasher.exe"
}

# rf_temp_dir: the Linux path of the prefix's temporary folder (%TEMP%).
# Wine 8 keeps it in C:\users\USER\Temp; newer Wine in AppData\Local\Temp.
rf_temp_dir() {
  local user=${USER:-$(id -un)} dir
  for dir in "$RF_PREFIX/drive_c/users/$user/Temp" "$RF_PREFIX/drive_c/users/$user/AppData/Local/Temp"; do
    [ -d "$dir" ] && { echo "$dir"; return; }
  done
  echo "$RF_PREFIX/drive_c/users/$user/Temp"
}

rf_log_file() { echo "$(rf_temp_dir)/$RF_LOG_NAME"; }

# rf_start_services: the relay (serving the rig's pcscd) and, without
# DISPLAY, a private Xvfb.
rf_start_services() {
  wine_start_relay || return 1
  if [ -z "${DISPLAY:-}" ]; then
    wine_start_xvfb || return 1
  fi
}

# rf_run ARGS...: runs C:\Reflasher\Reflasher.exe ARGS in the prefix from
# C:\ and sets RF_RC to its exit code. stdout/stderr go to $RF_WORK/wine.out.
rf_run() {
  rf_warm || { RF_RC=125; return; }
  (cd "$RF_PREFIX/drive_c" && wine_run "$RF_PREFIX" "$RF_PROGRAM" "$@") >>"$RF_WORK/wine.out" 2>&1
  RF_RC=$?
}

# rf_run_background ARGS...: starts it and sets RF_PID (the wine launcher).
rf_run_background() {
  rf_warm
  (cd "$RF_PREFIX/drive_c" && exec env WINEPREFIX="$RF_PREFIX" WINEDEBUG="${RIG_WINEDEBUG:--all}" \
     WINEDLLOVERRIDES="winscard=n;mscoree,mshtml=" wine "$RF_PROGRAM" "$@") >>"$RF_WORK/wine.out" 2>&1 &
  RF_PID=$!
}

# rf_log_lines [FILE]: the log without CRs and time stamps ("hh:nn:ss:zzz  "
# cut), each run of consecutive "Page n: OK" lines (n counting up by one)
# shortened to one line "Pages FIRST-LAST: OK".
rf_log_lines() {
  tr -d '\r' <"${1:-$(rf_log_file)}" | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3}  //' | awk '
    function flush() { if (run) print "Pages " first "-" last ": OK"; run = 0 }
    /^Page [0-9]+: OK$/ {
      n = substr($2, 1, length($2) - 1) + 0
      if (run && n == last + 1) { last = n; next }
      flush(); first = n; last = n; run = 1; next
    }
    { flush(); print }
    END { flush() }'
}

# rf_log_well_formed [FILE]: every line is "hh:nn:ss:zzz  text" ended by CR LF,
# the last one included (the file was written whole). Prints the first bad line.
rf_log_well_formed() {
  local file=${1:-$(rf_log_file)}
  [ -s "$file" ] || { echo "no log file"; return 1; }
  [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || { echo "the last line is not ended by CR LF"; return 1; }
  awk '!/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9][0-9]  .*\r$/ { print "bad line " NR ": " $0; bad = 1; exit } END { exit bad }' "$file"
}

# rf_log_matches EXPECTED [FILE]: the whole log against the expected lines
# (format: log-match.awk). Prints the first difference.
rf_log_matches() {
  awk -f "$RF_REPO/tests/deliverable/wine/log-match.awk" "$1" <(rf_log_lines "${2:-}")
}

# rf_temp_leftovers: the temporary firmware copies (TMPnnnnn.tmp) left in
# the prefix's temporary folder.
rf_temp_leftovers() { find "$(rf_temp_dir)" -maxdepth 1 -name 'TMP*.tmp' -printf '%f\n' 2>/dev/null; }

# rf_window_texts: the texts of the program's window (title, then one
# "class<TAB>text" line per control), read by wintexts.exe in the prefix
# (built here with MinGW on first use). Fails when no window shows up.
rf_window_texts() {
  local tool
  tool=$(wt_wintexts) || return 1
  wine_run "$RF_PREFIX" "$tool" "Vantor Firmware Update Tool" 30 2>>"$RF_WORK/wine.out" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}

# rf_stop_all: stops the prefix's processes, the relay, the rig and Xvfb.
rf_stop_all() {
  [ -n "${RF_PREFIX:-}" ] && [ -d "$RF_PREFIX" ] && wine_stop_server "$RF_PREFIX"
  wine_stop_relay
  [ -n "${RIG_DIR:-}" ] && "$RIG_BIN" stop >/dev/null 2>&1
  wine_stop_xvfb
  return 0
}
