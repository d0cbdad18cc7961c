#!/usr/bin/env bash
# Runs a Windows program under Wine against the rig's pcscd (through the
# relay) and returns its exit code.
#
#   tests/rig/wine/run-wine.sh PROGRAM.exe [ARGS...]
#
# It makes the prefix $RIG_WINE_PREFIX from the template when it is missing
# (the template once, about 15 s), installs the stand-in winscard.dll, starts
# the relay when none listens on $RIG_RELAY_PORT and a private Xvfb when
# DISPLAY is not set, runs the program with WINEDEBUG=-all and
# WINEDLLOVERRIDES=winscard=n, and stops what it started (relay, Xvfb, the
# prefix's wineserver). Settings: see wine-lib.sh.
set -uo pipefail
source "$(dirname "$0")/wine-lib.sh"

[ $# -ge 1 ] || { echo "usage: $0 PROGRAM.exe [ARGS...]" >&2; exit 2; }

started_relay=0
cleanup() {
  wine_stop_server "$RIG_WINE_PREFIX"
  [ $started_relay = 1 ] && wine_stop_relay
  wine_stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ ! -f "$RIG_WINE_PREFIX/system.reg" ]; then
  wine_new_prefix "$RIG_WINE_PREFIX" || exit 1
fi
wine_install_winscard "$RIG_WINE_PREFIX" || exit 1
if ! wine_relay_running; then
  wine_start_relay || exit 1
  started_relay=1
fi
if [ -z "${DISPLAY:-}" ]; then
  wine_start_xvfb || exit 1
fi

wine_run "$RIG_WINE_PREFIX" "$@"
exit $?
