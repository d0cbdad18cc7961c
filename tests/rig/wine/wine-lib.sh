# Shared pieces of the Wine scripts (sourced, not run). Every setting comes
# from the environment with a default:
#
#   RIG_WINE_DIR        where prefixes and logs live      build/wine
#   RIG_WINE_TEMPLATE   the prefix template               $RIG_WINE_DIR/template
#   RIG_WINE_PREFIX     the prefix run-wine.sh uses       $RIG_WINE_DIR/prefix
#   RIG_WINSCARD32      the i686 stand-in winscard.dll    build/win32/tests/rig/relay/winscard.dll
#   RIG_WINSCARD64      the x86_64 stand-in               build/win64/tests/rig/relay/winscard.dll
#   RIG_RELAY_BIN       the native relay                  build/native/tests/rig/relay/rig-relay
#   RIG_RELAY_PORT      the relay's loopback port         35963
#   PCSCLITE_CSOCK_NAME the pcscd the relay serves        the rig's (rig env) when one runs
#   RIG_XVFB_SCREEN     Xvfb's screen                     1280x1024x24
#
# Functions print "wine: ..." lines on failure and return non-zero.

RIG_WINE_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RIG_REPO=$(cd "$RIG_WINE_SCRIPTS/../../.." && pwd)
RIG_WINE_DIR=${RIG_WINE_DIR:-$RIG_REPO/build/wine}
RIG_WINE_TEMPLATE=${RIG_WINE_TEMPLATE:-$RIG_WINE_DIR/template}
RIG_WINE_PREFIX=${RIG_WINE_PREFIX:-$RIG_WINE_DIR/prefix}
RIG_WINSCARD32=${RIG_WINSCARD32:-$RIG_REPO/build/win32/tests/rig/relay/winscard.dll}
RIG_WINSCARD64=${RIG_WINSCARD64:-$RIG_REPO/build/win64/tests/rig/relay/winscard.dll}
RIG_RELAY_BIN=${RIG_RELAY_BIN:-$RIG_REPO/build/native/tests/rig/relay/rig-relay}
RIG_RELAY_PORT=${RIG_RELAY_PORT:-35963}
export RIG_RELAY_PORT

wine_say() { echo "wine: $*" >&2; }

# wine_track KIND WHAT...: adds a started piece to $WINE_TRACK_FILE, when a
# test keeps one (tests/wine/wine-test.sh), so that it is stopped however
# the test ends: "prefix DIR", "pid PID START-TIME", "rig DIR COMMAND",
# "remove PATH".
wine_track() {
  [ -n "${WINE_TRACK_FILE:-}" ] && echo "$*" >>"$WINE_TRACK_FILE"
  return 0
}

# wine_track_pid PID: a started process (its start time tells it from a
# later process with the same id).
wine_track_pid() {
  wine_track pid "$1" "$(awk '{ sub(/.*\) /, ""); print $20 }' "/proc/$1/stat" 2>/dev/null)"
}

# The template's system folders hold about 1.2 GB of DLLs that nothing
# writes; prefixes share them by hard links. Every other file is copied.
RIG_WINE_SHARED_DIRS=(drive_c/windows/system32 drive_c/windows/syswow64 drive_c/windows/winsxs)

# wine_make_template: creates $RIG_WINE_TEMPLATE once (wineboot --init, about
# 15 s), with the settings a headless run needs. Safe to call from several
# scripts at once.
wine_make_template() {
  mkdir -p "$(dirname "$RIG_WINE_TEMPLATE")" || return 1
  (
    flock 9
    [ -f "$RIG_WINE_TEMPLATE/system.reg" ] && exit 0
    local tmp=$RIG_WINE_TEMPLATE.new
    rm -rf "$tmp"
    wine_track prefix "$tmp"
    wine_say "creating the prefix template $RIG_WINE_TEMPLATE"
    wine_with_display bash -c '
      set -e
      export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      wineboot --init
      # Without a window manager closing a window stalls 2 s unless Wine
      # manages its windows itself.
      wine reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /d N /f
      # A crashing program must end, not wait for a click on a crash dialog.
      wine reg add "HKCU\\Software\\Wine\\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f
      wineserver -w
    ' _ "$tmp" >"$RIG_WINE_TEMPLATE.log" 2>&1 || {
      wine_say "wineboot failed; see $RIG_WINE_TEMPLATE.log"
      rm -rf "$tmp"
      exit 1
    }
    mv "$tmp" "$RIG_WINE_TEMPLATE"
  ) 9>"$RIG_WINE_TEMPLATE.lock"
}

# wine_new_prefix DIR: a fresh prefix from the template (about 1 s).
wine_new_prefix() {
  local dest=$1
  wine_make_template || return 1
  rm -rf "$dest"
  wine_track prefix "$dest"
  # Hard links need the template's file system; elsewhere copy it all.
  if ! cp -al "$RIG_WINE_TEMPLATE" "$dest" 2>/dev/null; then
    rm -rf "$dest"
    cp -a "$RIG_WINE_TEMPLATE" "$dest" || return 1
  fi
  # Unshare everything outside the system folders, so nothing a program
  # writes reaches the template.
  local f
  while IFS= read -r -d '' f; do
    cp -p "$f" "$f.rig-copy" && mv -f "$f.rig-copy" "$f" || return 1
  done < <(cd "$dest" && find . -type f -links +1 \
             ! -path "./${RIG_WINE_SHARED_DIRS[0]}/*" ! -path "./${RIG_WINE_SHARED_DIRS[1]}/*" \
             ! -path "./${RIG_WINE_SHARED_DIRS[2]}/*" -printf "$dest/%P\0")
}

# wine_install_winscard PREFIX: the stand-in winscard.dll into system32 (x64)
# and syswow64 (i686). The old file is unlinked first: it may be the
# template's, shared by a hard link.
wine_install_winscard() {
  local prefix=$1 dll dir
  for pair in "$RIG_WINSCARD64:system32" "$RIG_WINSCARD32:syswow64"; do
    dll=${pair%:*}
    dir=$prefix/drive_c/windows/${pair##*:}
    [ -f "$dll" ] || { wine_say "missing $dll (build the win32 and win64 builds)"; return 1; }
    rm -f "$dir/winscard.dll" && cp "$dll" "$dir/winscard.dll" || return 1
  done
}

# wine_with_display CMD...: runs CMD with $DISPLAY, starting a private Xvfb
# for it when none is set, and stops that Xvfb afterwards.
wine_with_display() {
  if [ -n "${DISPLAY:-}" ]; then
    "$@"
    return
  fi
  local rc
  wine_start_xvfb || return 1
  "$@"
  rc=$?
  wine_stop_xvfb
  return $rc
}

# wine_start_xvfb: a private Xvfb on a free display, its screen
# RIG_XVFB_SCREEN; sets DISPLAY and RIG_XVFB_PID.
wine_start_xvfb() {
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/rig-xvfb.XXXXXX") && mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "${RIG_XVFB_SCREEN:-1280x1024x24}" 3>"$fifo" >/dev/null 2>&1 &
  RIG_XVFB_PID=$!
  wine_track_pid "$RIG_XVFB_PID"
  local number=""
  read -r -t 15 number <"$fifo"
  rm -f "$fifo"
  if [ -z "$number" ]; then
    wine_say "Xvfb did not start"
    wine_stop_xvfb
    return 1
  fi
  export DISPLAY=:$number
}

wine_stop_xvfb() {
  if [ -n "${RIG_XVFB_PID:-}" ]; then
    kill "$RIG_XVFB_PID" 2>/dev/null
    wait "$RIG_XVFB_PID" 2>/dev/null
    RIG_XVFB_PID=
    unset DISPLAY
  fi
}

# The pcscd the relay serves: PCSCLITE_CSOCK_NAME when set, else the running
# rig's.
wine_pcscd_socket() {
  if [ -z "${PCSCLITE_CSOCK_NAME:-}" ]; then
    local rig=${RIG_BIN:-$RIG_REPO/build/native/tests/rig/cli/rig} line
    if [ -x "$rig" ] && line=$("$rig" env 2>/dev/null) && [ "${line%%=*}" = PCSCLITE_CSOCK_NAME ]; then
      export PCSCLITE_CSOCK_NAME=${line#*=}
    fi
  fi
  [ -n "${PCSCLITE_CSOCK_NAME:-}" ] || wine_say "PCSCLITE_CSOCK_NAME not set and no rig running: the relay serves the system pcscd"
}

wine_relay_pidfile() { echo "$RIG_WINE_DIR/relay-$RIG_RELAY_PORT.pid"; }

# wine_relay_running: true when the relay of $RIG_RELAY_PORT runs.
wine_relay_running() {
  local pid
  pid=$(cat "$(wine_relay_pidfile)" 2>/dev/null) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# wine_pick_relay_port: sets RIG_RELAY_PORT to a loopback TCP port nobody
# listens on now, so that the test runs beside any other. wine_start_relay
# moves on to another free port should somebody take this one first.
wine_pick_relay_port() {
  local port i
  for i in $(seq 50); do
    port=$((36000 + RANDOM % 4000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      export RIG_RELAY_PORT=$port
      WINE_PICKED_PORT=$port
      return 0
    fi
  done
  wine_say "no free loopback port"
  return 1
}

# wine_start_relay: starts rig-relay on $RIG_RELAY_PORT and waits until it
# listens. Its log is $RIG_WINE_DIR/relay-PORT.log. A port that
# wine_pick_relay_port chose and somebody else took in the meantime is
# replaced by another free one (RIG_RELAY_PORT changes then).
wine_start_relay() {
  local attempt
  for attempt in 1 2 3; do
    wine_start_relay_once && return 0
    [ "$RIG_RELAY_PORT" = "${WINE_PICKED_PORT:-}" ] &&
      grep -q 'Address already in use' "$RIG_WINE_DIR/relay-$RIG_RELAY_PORT.log" 2>/dev/null || return 1
    wine_say "port $RIG_RELAY_PORT was taken meanwhile; trying another"
    wine_pick_relay_port || return 1
  done
  return 1
}

wine_start_relay_once() {
  local pidfile log i
  pidfile=$(wine_relay_pidfile)
  log=$RIG_WINE_DIR/relay-$RIG_RELAY_PORT.log
  [ -x "$RIG_RELAY_BIN" ] || { wine_say "missing $RIG_RELAY_BIN (build the native build)"; return 1; }
  mkdir -p "$RIG_WINE_DIR"
  wine_pcscd_socket
  rm -f "$pidfile"
  "$RIG_RELAY_BIN" --port "$RIG_RELAY_PORT" --pid-file "$pidfile" ${RIG_RELAY_TRACE:+--trace} >>"$log" 2>&1 &
  local started=$!
  wine_track_pid "$started"
  for i in $(seq 100); do
    [ -s "$pidfile" ] && return 0
    kill -0 "$started" 2>/dev/null || break
    sleep 0.05
  done
  wine_say "the relay did not start; see $log"
  tail -n 3 "$log" >&2
  kill "$started" 2>/dev/null
  return 1
}

# wine_stop_relay: SIGTERM, then wait until it is gone (it stops within 3 s).
wine_stop_relay() {
  local pidfile pid i
  pidfile=$(wine_relay_pidfile)
  pid=$(cat "$pidfile" 2>/dev/null) || return 0
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
  for i in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.05
  done
  wine_say "the relay (pid $pid) did not stop; killing it"
  kill -KILL "$pid" 2>/dev/null
  rm -f "$pidfile"
}

# wine_run PREFIX PROGRAM ARGS...: runs a Windows program in PREFIX with the
# stand-in winscard.dll and returns its exit code (124 when it ran longer
# than $RIG_WINE_TIMEOUT seconds, if set).
wine_run() {
  local prefix=$1
  shift
  WINEPREFIX=$prefix WINEDEBUG=${RIG_WINEDEBUG:--all} WINEDLLOVERRIDES="winscard=n;mscoree,mshtml=" \
    ${RIG_WINE_TIMEOUT:+timeout -k 5 "$RIG_WINE_TIMEOUT"} wine "$@"
}

# wine_stop_server PREFIX: ends the prefix's wineserver and its processes.
wine_stop_server() {
  WINEPREFIX=$1 wineserver -k 2>/dev/null
  WINEPREFIX=$1 wineserver -w 2>/dev/null
  return 0
}
