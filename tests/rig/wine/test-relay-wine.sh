#!/usr/bin/env bash
# The Windows side of the rig, end to end: wintest-pcsc.exe (32- and 64-bit)
# under Wine, through the stand-in winscard.dll and rig-relay, against a rig
# of its own. It checks Windows' buffer rules and handles with no reader, then
# with a simulated reader: plug and unplug, identification (escape 12 01 with
# control code 0x003136B0, the four attributes), the detach that renames the
# reader to its DFU interface, the boot loader's version, a raw-APDU flash
# with a corrupted page (65 81, the device stays in DFU mode) and a complete
# flash after it that brings the device back with the new firmware.
#
# Run by CTest (label wine) with RIG_RELAY_BIN, RIG_WINSCARD32/64,
# RIG_WINTEST(64) and RIG_WINE_DIR set; exits 77 (skipped) when Wine, Xvfb,
# root or a build is missing. Everything it starts is stopped on exit.
set -uo pipefail
# shellcheck source=../../wine/wine-test.sh
source "$(dirname "$0")/../../wine/wine-test.sh"

wt_need_root
wt_need wine wineserver Xvfb pcscd openssl od awk
RIG_BIN=${RIG_BIN:-$(dirname "$RIG_RELAY_BIN")/../cli/rig}
RIG_WINTEST=${RIG_WINTEST:-$RIG_REPO/build/win32/tests/rig/relay/wintest-pcsc.exe}
RIG_WINTEST64=${RIG_WINTEST64:-${RIG_WINSCARD64%/*}/wintest-pcsc.exe}
wt_need_files "$RIG_RELAY_BIN" "$RIG_BIN" "$RIG_WINSCARD32" "$RIG_WINSCARD64" "$RIG_WINTEST" "$RIG_WINTEST64"

# Everything started stops on exit, or through the watchdog when the test is
# killed outright (wt_begin).
wt_begin rig-relay-wine
# The prefix beside the template: it shares the template's system folders
# by hard links, which need the same file system.
mkdir -p "$(dirname "$RIG_WINE_TEMPLATE")"
PREFIX=$(mktemp -d "$(dirname "$RIG_WINE_TEMPLATE")/test-prefix.XXXXXX")
wine_track prefix "$PREFIX"
wine_track remove "$PREFIX"
export RIG_DIR=$WORK/rig
RIG_WINE_DIR=$WORK  # the relay's pid file and log; the template stays where it was
KEY=2B7E151628AED2A6ABF7158809CF4F3C

# wintest NAME EXE ARGS...: runs the client (at most 2 minutes); its output
# goes to $WORK/NAME.out, its exit code to $rc.
rc=0
wintest() {
  local name=$1
  shift
  RIG_WINE_TIMEOUT=120 wine_run "$PREFIX" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
  rc=$?
}

# has_lines NAME LINE...: every LINE is a whole line of NAME's output.
has_lines() {
  local name=$1 line
  shift
  for line in "$@"; do
    grep -qxF -- "$line" "$WORK/$name.out" || {
      echo "  $name: no line \"$line\""
      return 1
    }
  done
}

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# flash_script OUT MAJOR MINOR [CORRUPT_PAGE]: the command file of a raw-APDU
# flash of firmware MAJOR.MINOR: start, 448 pages, the authentication blocks
# and, for an intact image, the finish. The image is 448 pages of 128 bytes
# with "VTFW" major minor 0 0 in front, enciphered with AES-128-CBC (zero IV,
# no padding); Cmac1 covers the first half, Cmac2 all of it. A corrupted page
# has its first byte changed after the CMACs were taken.
flash_script() {
  local out=$1 major=$2 minor=$3 corrupt=${4:-} plain=$WORK/image.plain enc=$WORK/image.enc
  {
    printf 'VTFW'
    printf "\\x$(printf %02x "$major")\\x$(printf %02x "$minor")\\x00\\x00"
    head -c $((57344 - 8)) /dev/zero | tr '\0' 'Z'
  } >"$plain"
  openssl enc -aes-128-cbc -K "$KEY" -iv 00000000000000000000000000000000 -nopad -in "$plain" -out "$enc" || return 1
  local cmac1 cmac2
  cmac1=$(head -c 28672 "$enc" | openssl mac -cipher AES-128-CBC -macopt "hexkey:$KEY" CMAC) || return 1
  cmac2=$(openssl mac -cipher AES-128-CBC -macopt "hexkey:$KEY" -in "$enc" CMAC) || return 1
  {
    echo "connect shared DFU"
    echo "apdu E0F0000000 expect 9000"
    od -An -v -tx1 -w128 "$enc" | tr -d ' ' | awk -v bad="$corrupt" '{
      page = NR - 1
      data = toupper($0)
      if (bad != "" && page == bad + 0) data = (substr(data, 1, 1) == "0" ? "1" : "0") substr(data, 2)
      printf "apdu E0F1%04X80%s expect 9000\n", page * 128, data
    }'
    if [ -n "$corrupt" ]; then
      echo "apdu E0FC000020${cmac1}${cmac2} expect 6581"
    else
      echo "apdu E0FC000020${cmac1}${cmac2} expect 9000"
      echo "apdu E0FF000000 expect 9000"
    fi
    echo "disconnect unpower"
  } >"$out"
}

# ---- the rig, the relay, the prefix, the display ---------------------------

wt_track_rig
"$RIG_BIN" start >"$WORK/rig-start.out" 2>&1 || { cat "$WORK/rig-start.out"; not_ok "rig start"; exit 1; }
export PCSCLITE_CSOCK_NAME
PCSCLITE_CSOCK_NAME=$("$RIG_BIN" env | sed -n 's/^PCSCLITE_CSOCK_NAME=//p')

wine_pick_relay_port && wine_start_relay || { not_ok "relay start"; exit 1; }

started=$(date +%s%N)
wine_new_prefix "$PREFIX" && wine_install_winscard "$PREFIX" || { not_ok "prefix"; exit 1; }
echo "# prefix ready in $(ms_since "$started") ms"
wine_start_xvfb || { not_ok "Xvfb"; exit 1; }
# One wineserver for all the runs below (it ends 60 s after the last one).
WINEPREFIX=$PREFIX wineserver -p60

# ---- no reader -------------------------------------------------------------

started=$(date +%s%N)
wintest selftest32 "$RIG_WINTEST" selftest
echo "# first Windows program run: $(ms_since "$started") ms"
check "32-bit client, no reader: handles, cancel from another thread" \
  eval '[ $rc = 0 ] && has_lines selftest32 "ok list readers answers" "selftest: 0 failure(s)"'
started=$(date +%s%N)
wintest selftest64 "$RIG_WINTEST64" selftest
echo "# next Windows program run: $(ms_since "$started") ms"
check "64-bit client, no reader" eval '[ $rc = 0 ] && has_lines selftest64 "selftest: 0 failure(s)"'
# What the product gets when no relay listens: no PC/SC service.
RIG_RELAY_PORT=1 wintest norelay "$RIG_WINTEST" list
check "no relay: SCardEstablishContext says no service" has_lines norelay "establish: 8010001D"

# ---- a reader: plug, identify, unplug --------------------------------------

cat >"$WORK/r1.json" <<JSON
{"id": "r1", "pid": 14864, "serial": "RF0042", "firmware": "1.00", "bootloader": "1.3", "key": "$KEY",
 "reenumDelayMs": 200}
JSON
"$RIG_BIN" plug "$WORK/r1.json" >/dev/null 2>"$WORK/plug.err" && "$RIG_BIN" wait r1 normal >/dev/null 2>&1
plugged=$?
check "plug r1" test $plugged = 0

wintest survey "$RIG_WINTEST" survey
check "identification: escape 12 01 with control code 003136B0" \
  eval 'grep -q "^control 003136B0 1201: 00000000 -> 103AA9F1" "$WORK/survey.out" &&
        has_lines survey "ids product 3A10 vendor F1A9"'
check "identification: IFD version and serial attributes" has_lines survey \
  'attr 00010102 ifd-version: 00000000 -> 00000001 ""' \
  'attr 00010103 ifd-serial: 00000000 -> 52463030343200 "RF0042"'
check "identification: vendor name and friendly name attributes" \
  eval 'grep -q "^attr 00010100 vendor-name: 00000000 -> .* \"Corvanex\"$" "$WORK/survey.out" &&
        grep -q "^attr 7FFF0003 friendly-name: 00000000 -> .*(RF0042)" "$WORK/survey.out"'
# The other identification commands of a reader on the maker's driver.
cat >"$WORK/identify.cmd" <<'CMD'
connect direct VELDA
control 003136B0 FF70F1A90103 expect 0700
control 003136B0 1E expect 0100
control 00312004 - 12
control 00221808 000001000000000000000000000000000000 18
disconnect leave
CMD
wintest identify "$RIG_WINTEST" run "Z:$WORK/identify.cmd"
check "identification: update-kind and version escapes" eval '[ $rc = 0 ]'
check "identification: control 2049 (00312004) gives driver 4.2 and firmware 1.00" \
  grep -q "^control 00312004 : 00000000 -> [0-9A-F]\{8\}04020100" "$WORK/identify.out"
check "identification: control 00221808 gives the USB device descriptor" \
  grep -q "^control 00221808 [0-9A-F]*: 00000000 -> [0-9A-F]\{16\}A9F1103A" "$WORK/identify.out"

wintest selftest-reader "$RIG_WINTEST" selftest
check "buffer rules with a reader: length, short buffer, autoallocate, wide, no context" has_lines selftest-reader \
  "ok length query" "ok short buffer: insufficient buffer and the length needed" "ok SCARD_AUTOALLOCATE" \
  "ok wide list" "ok list without context" "selftest: 0 failure(s)"

"$RIG_BIN" unplug r1 >/dev/null
wintest unplugged "$RIG_WINTEST" wait absent "(RF0042)" 10000
check "unplugged, the reader disappears" test $rc = 0
"$RIG_BIN" plug "$WORK/r1.json" >/dev/null 2>&1
wintest replugged "$RIG_WINTEST" wait present "(RF0042)" 10000
check "plugged again, it comes back" test $rc = 0

# ---- the generic CCID driver: escapes refused until enabled -----------------

cat >"$WORK/r2.json" <<JSON
{"id": "r2", "pid": 14880, "serial": "RF0077", "driver": "msccid", "key": "$KEY"}
JSON
"$RIG_BIN" plug "$WORK/r2.json" >/dev/null 2>&1 && "$RIG_BIN" wait r2 normal >/dev/null 2>&1
cat >"$WORK/msccid.cmd" <<'CMD'
connect direct RF0077
control 003136B0 1201 expect fail
control 00312004 - 12 expect fail
attr 00010102
disconnect leave
CMD
wintest msccid "$RIG_WINTEST" run "Z:$WORK/msccid.cmd"
check "generic CCID driver: escape and control 2049 refused, IFD version 0" \
  eval '[ $rc = 0 ] && grep -q "^attr 00010102 : 00000000 -> 00000000" "$WORK/msccid.out"'
check "a refused escape arrives as Windows' SCARD_E_UNSUPPORTED_FEATURE (80100022)" \
  grep -q "^control 003136B0 1201: 80100022 -> $" "$WORK/msccid.out"
"$RIG_BIN" escape r2 on >/dev/null
printf 'connect direct RF0077\ncontrol 003136B0 1201 expect 203AA9F1\n' >"$WORK/enabled.cmd"
wintest enabled "$RIG_WINTEST" run "Z:$WORK/enabled.cmd"
check "generic CCID driver: escapes answered once enabled" test $rc = 0
"$RIG_BIN" unplug r2 >/dev/null

# ---- detach: the reader leaves and returns as its DFU interface -------------
# (In normal mode the reader's name holds its model, "VELDA 310 F"; in DFU
# mode the adapter's, "DLA7 DFU Adapter"; both hold the serial number.)

# The detach escape: 09 "KMX9_LDR_ENGAGE".
cat >"$WORK/detach.cmd" <<'CMD'
connect direct VELDA
control 003136B0 094B4D58395F4C44525F454E47414745
disconnect leave
wait absent VELDA 10000
wait present DFU 10000
identify DFU
CMD
wintest detach "$RIG_WINTEST" run "Z:$WORK/detach.cmd"
check "detach renames the reader to its DFU interface" \
  eval '[ $rc = 0 ] && grep "^wait present \"DFU\": ok " "$WORK/detach.out" | grep -q "DLA7 .*DFU \|DFU .*DLA7 "'
check "the boot loader answers E0 FE with its version 1.3" has_lines detach "bootloader 1.3"
# The lone reader's leaving stops the Windows service the relay plays: the old
# context answers SCARD_E_SERVICE_STOPPED and a new one sees the DFU reader.
check "the lone reader's detach stops the service; a new context works" has_lines detach "service stopped: establish: 00000000"

# ---- flash: a corrupted page is refused at the authentication ----------------

flash_script "$WORK/bad.cmd" 1 5 7 || not_ok "image"
wintest flash-bad "$RIG_WINTEST" run "Z:$WORK/bad.cmd"
check "corrupted page: E0 FC answers 65 81" \
  eval '[ $rc = 0 ] && grep -q "^apdu E0FC000020+32: 00000000 -> 6581$" "$WORK/flash-bad.out"'
check "448 pages sent as E0 F1 P1 P2 80 and accepted" \
  eval '[ "$(grep -c "^apdu E0F1[0-9A-F]\{4\}80+128: 00000000 -> 9000$" "$WORK/flash-bad.out")" = 448 ]'
wintest still-dfu "$RIG_WINTEST" wait present DFU 3000
check "after the failed flash the device stays in DFU mode" test $rc = 0

# ---- flash: the complete image recovers it, with the new version -------------

flash_script "$WORK/good.cmd" 1 5 || not_ok "image"
echo "wait absent DFU 20000" >>"$WORK/good.cmd"
echo "wait present VELDA 20000" >>"$WORK/good.cmd"
started=$(date +%s%N)
wintest flash-good "$RIG_WINTEST" run "Z:$WORK/good.cmd"
echo "# complete flash and return: $(ms_since "$started") ms"
check "complete flash from E0 F0: authenticated and finished" \
  eval '[ $rc = 0 ] && grep -q "^apdu E0FF000000: 00000000 -> 9000$" "$WORK/flash-good.out"'
wintest survey-after "$RIG_WINTEST" survey
check "the reader returns in normal mode running 1.05" has_lines survey-after \
  'attr 00010102 ifd-version: 00000000 -> 00000501 ""'

"$RIG_BIN" unplug r1 >/dev/null 2>&1
wt_finish
