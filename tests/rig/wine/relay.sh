#!/usr/bin/env bash
# Starts or stops the relay by hand (for several runs of run-wine.sh, or a
# Windows program started some other way).
#
#   tests/rig/wine/relay.sh start|stop|status
#
# The relay serves PCSCLITE_CSOCK_NAME, else the running rig's pcscd; it
# listens on 127.0.0.1:$RIG_RELAY_PORT (35963). Log:
# $RIG_WINE_DIR/relay-PORT.log; RIG_RELAY_TRACE=1 logs every call.
set -uo pipefail
source "$(dirname "$0")/wine-lib.sh"

case "${1:-}" in
  start)
    if wine_relay_running; then
      echo "relay already running on port $RIG_RELAY_PORT (pid $(cat "$(wine_relay_pidfile)"))"
      exit 0
    fi
    wine_start_relay || exit 1
    echo "relay running on port $RIG_RELAY_PORT (pid $(cat "$(wine_relay_pidfile)")), log $RIG_WINE_DIR/relay-$RIG_RELAY_PORT.log"
    ;;
  stop) wine_stop_relay ;;
  status)
    if wine_relay_running; then
      echo "relay running on port $RIG_RELAY_PORT (pid $(cat "$(wine_relay_pidfile)"))"
    else
      echo "relay not running on port $RIG_RELAY_PORT"
      exit 1
    fi
    ;;
  *) echo "usage: $0 start|stop|status" >&2; exit 2 ;;
esac
