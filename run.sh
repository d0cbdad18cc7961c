#!/usr/bin/env bash
# The main job: installs what it needs (Debian 12, as root), builds the three
# builds and runs Reflasher.exe under Wine against a simulated reader.
#
#   ./run.sh          silent update of one reader at firmware 1.00: prints the
#                     log and the exit code and shows the reader at 1.01
#   ./run.sh --gui    the program's window with two simulated readers (on
#                     $DISPLAY, else under Xvfb with a screenshot)
#
# The rig, the relay and Wine are stopped on exit; nothing stays running.
set -euo pipefail
cd "$(dirname "$0")"

case "${1:-}" in
  ""|--gui) ;;
  *) echo "usage: $0 [--gui]" >&2; exit 2 ;;
esac

./scripts/install-deps.sh run
JOBS=${JOBS:-$(nproc)}
export JOBS
./scripts/build.sh all
exec ./scripts/run-demo.sh "$@"
