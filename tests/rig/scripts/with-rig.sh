#!/bin/sh
# Runs one command against a rig of its own: starts the rig, runs COMMAND
# with PCSCLITE_CSOCK_NAME and RIG_DIR set, and stops the rig again, also
# when the command fails. The exit status is the command's.
#
#   tests/rig/scripts/with-rig.sh [--dir D] COMMAND [ARGS...]
#
# The rig command is $RIG, else build/native/tests/rig/cli/rig of this tree.
# Without --dir the rig lives in a new temporary folder, removed at the end
# unless RIG_KEEP_DIR is set.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
RIG=${RIG:-$here/../../../build/native/tests/rig/cli/rig}
dir=""
own=""
if [ "${1:-}" = "--dir" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--dir D] COMMAND [ARGS...]" >&2; exit 2; }
  dir=$2
  shift 2
fi
[ $# -ge 1 ] || { echo "usage: $0 [--dir D] COMMAND [ARGS...]" >&2; exit 2; }
[ -x "$RIG" ] || { echo "$0: no rig command at $RIG (build the target rig, or set RIG)" >&2; exit 2; }
if [ -z "$dir" ]; then
  dir=$(mktemp -d "${TMPDIR:-/tmp}/rig.XXXXXX")
  own=1
fi

RIG_DIR=$dir
export RIG_DIR
env_line=$("$RIG" --dir "$dir" start)
export "$env_line"
cleanup() {
  "$RIG" --dir "$dir" stop >/dev/null 2>&1 || true
  # A folder made here goes again, unless its logs are wanted (RIG_KEEP_DIR).
  if [ -n "$own" ] && [ -z "${RIG_KEEP_DIR:-}" ]; then rm -rf "$dir"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

status=0
"$@" || status=$?
exit $status
