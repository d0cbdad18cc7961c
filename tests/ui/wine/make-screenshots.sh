#!/usr/bin/env bash
# Renews the screenshots in docs/screenshots/ by running the window tests
# under Wine and Xvfb with their screenshots sent there. Needs the native,
# win32 and win64 builds (build/native, build/win32, build/win64 unless
# RF_NATIVE_BUILD_DIR, RF_WIN32_BUILD_DIR, RF_WIN64_BUILD_DIR say otherwise)
# root for the rig's pcscd, and Wine's Tahoma (Debian package fonts-wine):
# without it Wine draws in a wider face and the pictures show cut-off texts.
#
#   tests/ui/wine/make-screenshots.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
native=${RF_NATIVE_BUILD_DIR:-$repo/build/native}
win32=${RF_WIN32_BUILD_DIR:-$repo/build/win32}
win64=${RF_WIN64_BUILD_DIR:-$repo/build/win64}

export UIWINE_SHOTS=$repo/docs/screenshots
export RF_REFLASHER_EXE=$win32/Reflasher.exe
export RF_FIRMWARE_BIN=$native/resources/DEFAULTFIRMWARE.bin
export RIG_WINE_DIR=${RIG_WINE_DIR:-$native/wine}
export RIG_BIN=$native/tests/rig/cli/rig
export RIG_RELAY_BIN=$native/tests/rig/relay/rig-relay
export RIG_WINSCARD32=$win32/tests/rig/relay/winscard.dll
export RIG_WINSCARD64=$win64/tests/rig/relay/winscard.dll
for font in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf /usr/share/wine/fonts/marlett.ttf; do
  [ -f "$font" ] || { echo "missing $font: install the Debian package fonts-wine" >&2; exit 1; }
done
mkdir -p "$UIWINE_SHOTS"

status=0
for test in window update fonts dpi; do
  bash "$here/test-$test-wine.sh" || status=1
done
ls -l "$UIWINE_SHOTS"
exit $status
