#!/usr/bin/env bash
# Makes a Wine prefix with the stand-in winscard.dll installed, from the
# template (created first when missing).
#
#   tests/rig/wine/make-prefix.sh [PREFIX]      default $RIG_WINE_PREFIX
#   tests/rig/wine/make-prefix.sh --template    only the template
set -uo pipefail
source "$(dirname "$0")/wine-lib.sh"

if [ "${1:-}" = --template ]; then
  wine_make_template
  exit $?
fi
prefix=${1:-$RIG_WINE_PREFIX}
wine_new_prefix "$prefix" && wine_install_winscard "$prefix" && echo "$prefix"
