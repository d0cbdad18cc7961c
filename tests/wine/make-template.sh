#!/usr/bin/env bash
# Makes what every Wine test starts from, once per build: the prefix template
# (tests/rig/wine/wine-lib.sh), wintexts.exe and acctree.exe. CTest runs it
# before the Wine tests (fixture wine_template), so no test's TIMEOUT pays for it.
# Exits 77 (skipped) without Wine, its 32-bit part, Xvfb or MinGW.
set -uo pipefail
# shellcheck source=wine-test.sh
source "$(dirname "$0")/wine-test.sh"
wt_need wine wineserver Xvfb i686-w64-mingw32-g++-posix
wine_make_template || fatal "the prefix template $RIG_WINE_TEMPLATE"
ok "the prefix template $RIG_WINE_TEMPLATE"
wt_wintexts >/dev/null || fatal "wintexts.exe"
ok "wintexts.exe"
wt_acctree >/dev/null || fatal "acctree.exe"
ok "acctree.exe"
wt_finish
