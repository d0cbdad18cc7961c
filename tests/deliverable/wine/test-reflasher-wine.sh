#!/usr/bin/env bash
# The real Reflasher.exe under Wine, through the stand-in winscard.dll and the
# relay, against the reader rig: exit codes, whole logs and the readers'
# state afterwards.
#
#   test-reflasher-wine.sh silent        silent mode: two older readers, one current
#                                        reader, no reader, an invalid command-line
#                                        file, a boot loader refusing the firmware,
#                                        /ignoreccid with a generic-CCID reader
#   test-reflasher-wine.sh startup       firmware sources: a .bin beside the program,
#                                        attached containers (kind 0, kind 1 signed),
#                                        the internal container; no temporary file left
#   test-reflasher-wine.sh interrupted   the program killed in the middle of the flash:
#                                        complete log, no temporary copy left, device
#                                        left in DFU mode and completed by /silent
#                                        /ignoreversion and by /nowait
#   test-reflasher-wine.sh guard         two runs started close together (one updates,
#                                        the other ends with 4); killed in the return
#                                        wait and in the EEPROM records, then completed
#                                        by plain /silent; the driver warning of an
#                                        unattended /silent /warnccid run ends by itself
#   test-reflasher-wine.sh report        /report C:\r.json: an updated, an up-to-date, a
#                                        foreign and a skipped generic-driver reader; a
#                                        failed run's report; both checked against the schema;
#                                        /trace beside the log, and a report file another
#                                        program holds (the system's reason in log and trace)
#   test-reflasher-wine.sh fleet         /check with an older, a current and a foreign
#                                        reader (exit 5, nothing flashed, the last log
#                                        kept), /silent, /check again (0); the registry
#                                        inventory after a silent and a window run; the
#                                        events (Wine's eventlog channel) and the
#                                        program's message table (FormatMessageW)
#
# Run by CTest (label wine). Exits 77 (skipped) without root, Wine, Xvfb, jq or
# the built pieces. Everything it starts is stopped on exit; the work folder is
# kept when a check failed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/reflasher-wine.sh"

group=${1:-}
case "$group" in
  silent|startup|interrupted|guard|report|fleet) ;;
  *) echo "usage: $0 silent|startup|interrupted|guard|report|fleet" >&2; exit 2 ;;
esac

wt_need_root
wt_need wine wineserver Xvfb xdotool pcscd jq od awk i686-w64-mingw32-g++-posix
missing=$(rf_missing_pieces)
[ -z "$missing" ] || skip "not built: $(echo $missing)"
FWATTACH=${RF_FWATTACH:-$RF_BUILD_NATIVE/tools/fwattach}
FW100=$RF_BUILD_NATIVE/resources/DEFAULTFIRMWARE-1.00.bin

# Everything started stops on exit, or through the watchdog when the test is
# killed outright (wt_begin).
wt_begin "reflasher-wine-$group"


rf_begin "$WORK" || exit 1
rf_start_rig || exit 1
rf_start_services || exit 1

# --- one case: its own prefix, its readers unplugged at the end -------------

plugged=()
case_begin() {
  CASE=$1
  echo "# $CASE"
  RF_PREFIX=$WORK/$CASE
  rf_make_prefix "${2:-}" || { not_ok "$CASE: Wine prefix"; return 1; }
}
case_end() {
  wine_stop_server "$RF_PREFIX"
  local id
  for id in "${plugged[@]}"; do "$RIG_BIN" unplug "$id" >/dev/null 2>&1; done
  plugged=()
  cp "$(rf_log_file)" "$WORK/$CASE.log" 2>/dev/null
  return 0
}

# plug ID SERIAL FIRMWARE [EXTRA JSON MEMBERS]: a VELDA 310 F (product 3A10).
plug() {
  local json
  json=$(printf '{"id":"%s","vid":"F1A9","pid":"3A10","serial":"%s","firmware":"%s"%s}' "$1" "$2" "$3" "${4:+,$4}")
  rf_plug "$json" || { not_ok "$CASE: plug $1"; return 1; }
  plugged+=("$1")
}
reader_name() { rf_state "$1" | jq -r '.bus.reader'; }
firmware_and_mode() { echo "$(rf_firmware "$1") $(rf_mode "$1")"; }
# detaches ID: how often the reader was told to switch to DFU mode.
detaches() { rf_state "$1" | jq '[.commands[] | select(.type == "escape" and ((.in // "") | startswith("09")))] | length'; }
# No run leaves its temporary copy behind, not even one that was killed.
no_temp_leftovers() {
  local left
  left=$(rf_temp_leftovers)
  [ -z "$left" ] || { echo "left in %TEMP%: $left"; return 1; }
}
# eeprom_records ID: how many configuration records the reader holds.
eeprom_records() { rf_state "$1" | jq '.eeprom | length'; }

# A regular expression matching TEXT literally.
re() { printf '%s' "$1" | sed -e 's/[][\\.*^$(){}+?|/]/\\&/g'; }
contains() { grep -qF -- "$2" <<<"$1" || { echo "no '$2' in:"; echo "$1"; return 1; }; }
lacks() { ! grep -qF -- "$2" <<<"$1" || { echo "unexpected '$2' in:"; echo "$1"; return 1; }; }

# window_texts: opens the window (normal mode), reads its texts, ends it.
window_texts() {
  rf_run_background
  rf_window_texts
  WINEPREFIX=$RF_PREFIX wineserver -k 2>/dev/null
  wait "$RF_PID" 2>/dev/null
  return 0
}

# --- expected log pieces (log-match.awk entries) ------------------------------

header() {
  cat <<'EOF'
~[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]
=Vantor Firmware Update Tool V1.0.8
~OS = .*
=CPU = i386
EOF
}
# firmware_lines SOURCE VERSION: the search and load lines for the internal
# container (internal), an attached one (attached) or a file (a Windows path).
firmware_lines() {
  case "$1" in
    internal)
      echo "=No firmware file found, using attached file."
      echo "=No attached firmware file found, using internal file."
      echo '~FW File = C:\\.*\\TMP[0-9][0-9][0-9][0-9][0-9]\.tmp' ;;
    attached)
      echo "=No firmware file found, using attached file."
      echo '~FW File = C:\\.*\\TMP[0-9][0-9][0-9][0-9][0-9]\.tmp' ;;
    *)
      echo "=Checking FW file: $1"
      echo "=FW file is valid"
      echo "=FW File = $1" ;;
  esac
  echo "=FW Ver = $2"
  echo "=FW VID = F1A9"
  echo "=FW PID = 3A10"
}
# update_block NAME SERIAL FIRMWARE READERS-AT-START FOUND-CASE [pending]: one
# update of a reader in normal mode, up to the end of the flash; "pending" when
# it completes an interrupted update.
update_start() {
  cat <<EOF
=
=#########################################################
=Starting FW download, device = $1
=  Device type = Vantor 310 F
=  Device driver = V4.2
=  Device firmware = V$3
=  Device PID = 3A10
=  Device VID = F1A9
=  Device serial = $2
EOF
  [ "${6:-}" != pending ] || echo "=Completing an interrupted update"
  cat <<EOF
~Sleep and shutdown held off: .*
=Switching device to DFU mode
=Device connected
=Waiting for DFU device
=Present devices: $4
=Present DFU devices: 0
*~no device present|  [0-9]+: .* - (DFU|NOM)|
=DFU device found ($5)
=Bootloader = V1.3
EOF
}
flash_lines() {
  cat <<'EOF'
=Updating Flash
=SCardTransmit (F0) succeeded
=Total pages: 448
=Pages 0-447: OK
EOF
}
# update_end SERIAL: the rest of a successful update.
update_end() {
  cat <<EOF
=SCardTransmit (FC) succeeded
=SCardTransmit (FF) succeeded
=Flash successfully updated
=Waiting for card reader.
~Card reader found: Corvanex VELDA 310 F \\($1\\) [0-9][0-9] 00
=Updating EEPROM
=EEPROM successfully updated
=Sleep and shutdown released
=Firmware successfully updated.
EOF
}

# A device left in DFU mode is recognised as pending only when its boot
# loader reports the reader's serial number: the rig's RIG_BOOT_SERIAL, by
# default a serial number of the boot loader's own. Otherwise the program says
# that no journal entry could be matched to it.
boot_serial_is_readers() { [ "${RIG_BOOT_SERIAL:-other}" = reader ]; }
dfu_unmatched_line() {  # dfu_unmatched_line DFU_NAME
  boot_serial_is_readers || echo "=No interrupted update could be matched to the DFU device $1"
}
dfu_pending() { if boot_serial_is_readers; then echo pending; fi; }

# dfu_update_start NAME [pending]: one update of a device already in DFU mode.
dfu_update_start() {
  cat <<EOF
=
=#########################################################
=Starting FW download, device = $1
=  Device type = DFU
=  Device bootloader = V1.3
EOF
  [ "${2:-}" != pending ] || echo "=Completing an interrupted update"
  cat <<EOF
~Sleep and shutdown held off: .*
=Device is already in DFU mode
=Bootloader = V1.3
EOF
}

expect() { cat >"$WORK/$CASE.expected"; }
log_is_expected() { rf_log_matches "$WORK/$CASE.expected"; }

# --- silent mode ---------------------------------------------------------------

silent_cases() {
  local a b

  if case_begin two-older; then
    plug older-a RF1001 1.00 && plug older-b RF1002 1.00
    a=$(reader_name older-a); b=$(reader_name older-b)
    rf_run /silent
    check "two older readers: exit code 0" equals "$RF_RC" 0
    check "two older readers: first now 1.01" equals "$(firmware_and_mode older-a)" "1.01 normal"
    check "two older readers: second now 1.01" equals "$(firmware_and_mode older-b)" "1.01 normal"
    check "two older readers: each switched to DFU mode once" equals "$(detaches older-a) $(detaches older-b)" "1 1"
    { header; firmware_lines internal 1.01; echo "=Silent mode"
      update_start "$a" RF1001 1.00 2 2; flash_lines; update_end RF1001
      update_start "$b" RF1002 1.00 2 2; flash_lines; update_end RF1002; } | expect
    check "two older readers: whole log" log_is_expected
    check "two older readers: no temporary file left" no_temp_leftovers
    case_end
  fi

  if case_begin one-current; then
    plug current RF1101 1.01
    rf_run /silent
    check "current reader: exit code 0" equals "$RF_RC" 0
    check "current reader: left alone" equals "$(detaches current) $(firmware_and_mode current)" "0 1.01 normal"
    { header; firmware_lines internal 1.01; echo "=Silent mode"; } | expect
    check "current reader: whole log" log_is_expected
    case_end
  fi

  if case_begin no-reader; then
    rf_run /silent
    check "no reader: exit code 2" equals "$RF_RC" 2
    { header; firmware_lines internal 1.01; echo "=Silent mode"; } | expect
    check "no reader: whole log" log_is_expected
    check "no reader: no temporary file left" no_temp_leftovers
    case_end
  fi

  if case_begin invalid-file; then
    plug untouched RF1201 1.00
    cp "$FW100" "$(rf_program_dir)/valid.bin"
    mkdir -p "$RF_PREFIX/drive_c/data"
    head -c 61568 /dev/zero >"$RF_PREFIX/drive_c/data/broken.bin"
    rf_run /silent 'C:\data\broken.bin'
    check "invalid command-line file: exit code 1" equals "$RF_RC" 1
    { header; echo "=FW File = "; echo "=Unable to load FW file"; echo "=Silent mode"; echo "=Halt."; } | expect
    check "invalid command-line file: whole log ends with Halt." log_is_expected
    check "invalid command-line file: reader left alone" equals "$(detaches untouched) $(firmware_and_mode untouched)" "0 1.00 normal"
    case_end
  fi

  if case_begin auth-fails; then
    # The reader's boot loader holds another key than the one the firmware was made with.
    plug foreign RF1301 1.00 '"key":"000102030405060708090A0B0C0D0E0F"'
    a=$(reader_name foreign)
    rf_run /silent
    check "boot loader refuses the firmware: exit code 3" equals "$RF_RC" 3
    check "boot loader refuses the firmware: device left in DFU mode" equals "$(rf_mode foreign)" dfu
    { header; firmware_lines internal 1.01; echo "=Silent mode"
      update_start "$a" RF1301 1.00 1 1; flash_lines
      echo "=CMAC error"; echo "=Sleep and shutdown released"; echo "=Firmware update failed (1)."; } | expect
    check "boot loader refuses the firmware: whole log" log_is_expected
    check "boot loader refuses the firmware: no temporary file left" no_temp_leftovers
    case_end
  fi

  if case_begin ignoreccid; then
    plug vendor RF1401 1.00
    plug generic RF1402 1.00 '"driver":"msccid","escapeEnabled":true'
    a=$(reader_name vendor)
    rf_run /silent /ignoreccid
    check "/ignoreccid: exit code 0" equals "$RF_RC" 0
    check "/ignoreccid: the vendor-driver reader updated" equals "$(firmware_and_mode vendor)" "1.01 normal"
    check "/ignoreccid: the generic-CCID reader left alone" equals "$(detaches generic) $(firmware_and_mode generic)" "0 1.00 normal"
    { header; firmware_lines internal 1.01; echo "=Silent mode"
      update_start "$a" RF1401 1.00 2 2; flash_lines; update_end RF1401; } | expect
    check "/ignoreccid: whole log" log_is_expected
    case_end

    case_begin ignoreccid-alone || return
    plug generic RF1402 1.00 '"driver":"msccid","escapeEnabled":true'
    rf_run /silent /ignoreccid
    check "/ignoreccid, only a generic-CCID reader: exit code 2" equals "$RF_RC" 2
    check "/ignoreccid, only a generic-CCID reader: left alone" equals "$(detaches generic)" 0
    case_end
  fi
}

# --- firmware sources at start-up --------------------------------------------

startup_cases() {
  local exe texts

  if case_begin bin-beside; then
    cp "$FW100" "$(rf_program_dir)/fw100.bin"
    rf_run /silent
    check "a .bin beside the program: exit code 2 (no reader)" equals "$RF_RC" 2
    { header; firmware_lines 'C:\Reflasher\fw100.bin' 1.00; echo "=Silent mode"; } | expect
    check "a .bin beside the program: whole log" log_is_expected
    check "a .bin beside the program: no temporary file" no_temp_leftovers
    case_end
  fi

  exe=$WORK/attached-kind0.exe
  if "$FWATTACH" "$(rf_find_reflasher)" "$FW100" --kind 0 -o "$exe" >"$WORK/fwattach0.log" 2>&1 \
     && case_begin attached-kind0 "$exe"; then
    rf_run /silent
    check "attached container, kind 0: exit code 2 (no reader)" equals "$RF_RC" 2
    { header; firmware_lines attached 1.00; echo "=Silent mode"; } | expect
    check "attached container, kind 0: whole log" log_is_expected
    check "attached container, kind 0: no temporary file left" no_temp_leftovers
    texts=$(window_texts)
    check "attached container, kind 0: the window names the container's product" contains "$texts" "Vantor 310 F"
    case_end
  else
    not_ok "fwattach --kind 0 on Reflasher.exe"
  fi

  exe=$WORK/attached-kind1-signed.exe
  if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    if "$FWATTACH" "$(rf_find_reflasher)" "$FW100" --kind 1 --product "Vantor Attached Test" -o "$WORK/kind1.exe" \
         >"$WORK/fwattach1.log" 2>&1 \
       && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Reflasher test signer" \
            -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >"$WORK/cert.log" 2>&1 \
       && osslsigncode sign -certs "$WORK/cert.pem" -key "$WORK/key.pem" -h sha256 \
            -in "$WORK/kind1.exe" -out "$exe" >"$WORK/sign.log" 2>&1 \
       && case_begin attached-kind1-signed "$exe"; then
      rf_run /silent
      check "attached container, kind 1, signed: exit code 2 (no reader)" equals "$RF_RC" 2
      { header; firmware_lines attached 1.00; echo "=Silent mode"; } | expect
      check "attached container, kind 1, signed: whole log" log_is_expected
      check "attached container, kind 1, signed: no temporary file left" no_temp_leftovers
      texts=$(window_texts)
      check "attached container, kind 1, signed: the window names the record's product" \
        contains "$texts" "Vantor Attached Test"
      check "attached container, kind 1, signed: ...not the container's" lacks "$texts" "Vantor 310 F"
      case_end
    else
      not_ok "fwattach --kind 1 and osslsigncode on Reflasher.exe"
    fi
  else
    echo "# osslsigncode or openssl missing: the signed case is left out"
  fi

  if case_begin internal; then
    rf_run /silent
    check "internal container: exit code 2 (no reader)" equals "$RF_RC" 2
    { header; firmware_lines internal 1.01; echo "=Silent mode"; } | expect
    check "internal container: whole log" log_is_expected
    check "internal container: no temporary file left" no_temp_leftovers
    case_end
  fi
}

# --- interrupted flash -------------------------------------------------------

# interrupt_at_page ID N: starts /silent and kills the Wine processes once the
# reader has received N pages. True when it got that far.
interrupt_at_page() {
  local id=$1 want=$2 pages=0 i
  rf_run_background /silent
  for i in $(seq 1200); do
    pages=$(rf_pages "$id" 2>/dev/null || echo 0)
    [ "$pages" -ge "$want" ] 2>/dev/null && break
    kill -0 "$RF_PID" 2>/dev/null || break
    sleep 0.05
  done
  WINEPREFIX=$RF_PREFIX wineserver -k 2>/dev/null
  wait "$RF_PID" 2>/dev/null
  echo "# killed at page $pages"
  [ "$pages" -ge "$want" ] 2>/dev/null
}

interrupted_cases() {
  local a dfu

  case_begin interrupted || return
  plug victim RF1501 1.00
  a=$(reader_name victim)
  check "the flash reaches page 200 before the kill" interrupt_at_page victim 200
  check "after the kill: the log file is whole (every line ended)" rf_log_well_formed
  { header; firmware_lines internal 1.01; echo "=Silent mode"
    update_start "$a" RF1501 1.00 1 1
    echo "=Updating Flash"; echo "=SCardTransmit (F0) succeeded"; echo "=Total pages: 448"
    echo "~Pages 0-(199|2[0-9][0-9]|3[0-9][0-9]): OK"; } | expect
  check "after the kill: the log holds every line up to the last page sent" log_is_expected
  check "after the kill: the device is left in DFU mode" equals "$(rf_mode victim)" dfu
  check "after the kill: no temporary copy left" no_temp_leftovers
  cp "$(rf_log_file)" "$WORK/interrupted-kill.log"
  dfu=$(reader_name victim)

  # The next run finds the device in DFU mode and updates it.
  rf_run /silent /ignoreversion
  check "/silent /ignoreversion after the kill: exit code 0" equals "$RF_RC" 0
  check "/silent /ignoreversion after the kill: device back at 1.01" equals "$(firmware_and_mode victim)" "1.01 normal"
  { header; firmware_lines internal 1.01; dfu_unmatched_line "$dfu"; echo "=Silent mode"
    dfu_update_start "$dfu" "$(dfu_pending)"; flash_lines; update_end RF1501; } | expect
  check "/silent /ignoreversion after the kill: whole log" log_is_expected
  check "/silent /ignoreversion after the kill: no temporary file left" no_temp_leftovers
  case_end

  case_begin interrupted-nowait || return
  plug victim2 RF1601 1.00
  check "second flash reaches page 200 before the kill" interrupt_at_page victim2 200
  check "second kill: the device is left in DFU mode" equals "$(rf_mode victim2)" dfu
  dfu=$(reader_name victim2)
  # /nowait: the window lists the lone DFU-mode device and updates it on the
  # first timer tick; the program then ends with 1.
  rf_run /nowait
  check "/nowait with a lone DFU-mode device: exit code 1" equals "$RF_RC" 1
  check "/nowait with a lone DFU-mode device: device back at 1.01" equals "$(firmware_and_mode victim2)" "1.01 normal"
  { header; firmware_lines internal 1.01; dfu_unmatched_line "$dfu"
    dfu_update_start "$dfu" "$(dfu_pending)"; flash_lines; update_end RF1601; } | expect
  check "/nowait with a lone DFU-mode device: whole log" log_is_expected
  check "/nowait: no temporary file left" no_temp_leftovers
  case_end
}

# --- field safety: one run at a time, interrupted updates, unattended runs ----

# kill_when TEST...: starts /silent and kills the Wine processes as soon as the
# command TEST succeeds. True when it did before the run ended.
kill_when() {
  local i reached=1
  rf_run_background /silent
  for i in $(seq 1200); do
    if "$@" >/dev/null 2>&1; then reached=0; break; fi
    kill -0 "$RF_PID" 2>/dev/null || break
    sleep 0.05
  done
  WINEPREFIX=$RF_PREFIX wineserver -k 2>/dev/null
  wait "$RF_PID" 2>/dev/null
  return $reached
}
logged() { grep -qF -- "$1" "$(rf_log_file)"; }
records_at_least() { [ "$(eeprom_records "$1")" -ge "$2" ]; }
# wait_mode ID MODE TENTHS: waits up to TENTHS tenths of a second for the mode.
wait_mode() {
  local i
  for i in $(seq "$3"); do [ "$(rf_state "$1" | jq -r .mode)" = "$2" ] && return 0; sleep 0.1; done
  return 1
}
# exit_codes A B: the two codes in ascending order.
exit_codes() { printf '%s\n' "$@" | sort -n | tr '\n' ' '; }

# Run unattended with /warnccid and a generic-driver reader: the warning
# closes by itself (or is not shown where nobody could see it), and the run
# ends with its own exit code. That takes a minute of nobody doing anything,
# so the run goes on in its own prefix (its own run lock and journal) while
# the cases after it use theirs. Its reader leaves the rig once the run has
# passed it over, before any other run could see it.
warnccid_begin() {
  WARN_STARTED=
  case_begin warnccid-unattended || return
  plug generic RF2001 1.00 '"driver":"msccid","escapeEnabled":true'
  rf_run_background /silent /warnccid
  WARN_STARTED=$SECONDS WARN_PID=$RF_PID WARN_PREFIX=$RF_PREFIX
  local i warning="Skipping and Warning for MS CCID reader VIDPID F1A93A10"
  for i in $(seq 600); do
    logged "$warning" && break
    kill -0 "$RF_PID" 2>/dev/null || break
    sleep 0.1
  done
  check "/silent /warnccid: the warning is in the log" logged "$warning"
  check "/silent /warnccid: the reader left alone" equals "$(detaches generic)" 0
  "$RIG_BIN" unplug generic >/dev/null 2>&1
  plugged=()
}
# warnccid_end: the run ends with its own exit code, with nobody to close
# the warning, within two minutes of its start.
warnccid_end() {
  [ -n "$WARN_STARTED" ] || return
  local ended=1
  CASE=warnccid-unattended RF_PREFIX=$WARN_PREFIX
  while :; do
    kill -0 "$WARN_PID" 2>/dev/null || { ended=0; break; }
    [ $((SECONDS - WARN_STARTED)) -lt 120 ] || break
    sleep 0.1
  done
  [ $ended -eq 0 ] || WINEPREFIX=$RF_PREFIX wineserver -k 2>/dev/null
  wait "$WARN_PID"
  check "/silent /warnccid with a generic-driver reader ends on its own" equals "$ended $?" "0 0"
  case_end
}

guard_cases() {
  local a gap rc_a rc_b n=0

  warnccid_begin

  # A deployment tool and a user (or two tools) start the program close
  # together: exactly one run updates the reader; the other one touches
  # neither the reader nor the log, and ends with 4.
  for gap in 0.1 0.3 0.5; do
    n=$((n + 1))
    case_begin "two-runs-$gap" || return
    plug "twice$n" "RF170$n" 1.00
    rf_run_background /silent /ignoreversion
    sleep "$gap"
    rf_run /silent /ignoreversion
    rc_b=$RF_RC
    wait "$RF_PID"
    rc_a=$?
    check "two runs $gap s apart: one updates, the other ends with 4" equals "$(exit_codes $rc_a $rc_b)" "0 4 "
    check "two runs $gap s apart: one update, the reader at 1.01 with its 7 records" \
      equals "$(detaches "twice$n") $(firmware_and_mode "twice$n") $(eeprom_records "twice$n")" "1 1.01 normal 7"
    check "two runs $gap s apart: the log is the updating run's" logged "Firmware successfully updated."
    case_end
  done

  # Killed while waiting for the returning reader: the reader comes back at
  # the new firmware without its records; plain /silent completes it.
  case_begin kill-return-wait || return
  plug back RF1801 1.00 '"faults":[{"kind":"delay","at":"finish","ms":4000}]'
  check "killed in the wait for the returning reader" kill_when logged "Waiting for card reader."
  wait_mode back normal 150
  check "after the kill: reader at 1.01 without its records" \
    equals "$(firmware_and_mode back) $(eeprom_records back)" "1.01 normal 0"
  check "after the kill: no temporary copy left" no_temp_leftovers
  a=$(reader_name back)
  rf_run /silent
  check "plain /silent after the kill: exit code 0" equals "$RF_RC" 0
  check "plain /silent after the kill: all 7 records" equals "$(eeprom_records back) $(detaches back)" "7 2"
  { header; firmware_lines internal 1.01; echo "=Silent mode"
    update_start "$a" RF1801 1.01 1 1 pending; flash_lines; update_end RF1801; } | expect
  check "plain /silent after the kill: whole log, completing the interrupted update" log_is_expected
  rf_run /silent
  check "the run after that leaves the reader alone" equals "$RF_RC $(detaches back)" "0 2"
  case_end

  # Killed in the middle of the configuration records.
  case_begin kill-eeprom || return
  plug records RF1901 1.00 '"faults":[{"kind":"stall","at":"eeprom","n":4,"ms":8000}]'
  check "killed during the EEPROM records" kill_when records_at_least records 4
  check "after the kill: reader at 1.01 with 4 of its 7 records" \
    equals "$(firmware_and_mode records) $(eeprom_records records)" "1.01 normal 4"
  rf_run /silent
  check "plain /silent after the EEPROM kill: exit code 0" equals "$RF_RC" 0
  check "plain /silent after the EEPROM kill: all 7 records" equals "$(eeprom_records records)" 7
  check "plain /silent after the EEPROM kill: logged why" logged "Completing an interrupted update"
  case_end

  warnccid_end
}

# --- the run report for fleet tools -------------------------------------------

# report_field JQ: a value of the run's report, C:\r.json.
report_field() { jq -r "$1" "$RF_PREFIX/drive_c/r.json"; }
report_valid() {
  /usr/bin/python3 "$RF_REPO/tests/report/check-report.py" "$RF_REPO/docs/report.schema.json" "$RF_PREFIX/drive_c/r.json"
}
# device_outcome SERIAL: action, reason, result code and firmware after of the
# reader with that serial number (a failed one may have left in DFU mode).
device_outcome() {
  report_field ".devices[] | select(.serialNumber == \"$1\") | [.action, (.reason // \"-\"), (.resultCode // \"-\"), .firmwareAfter] | join(\" \")"
}

report_cases() {
  case_begin report || return
  plug older RF2101 1.00
  plug current RF2102 1.01
  json=$(printf '{"id":"foreign","vid":"F1A9","pid":"3B10","serial":"RF2103","firmware":"1.00"}')
  rf_plug "$json" || { not_ok "$CASE: plug foreign"; return 1; }
  plugged+=(foreign)
  plug generic RF2104 1.00 '"driver":"msccid","escapeEnabled":true'
  rf_run /silent /ignoreccid /report 'C:\r.json'
  check "/report: exit code 0" equals "$RF_RC" 0
  check "/report: the report validates against its schema" report_valid
  check "/report: exit code and firmware in the report" \
    equals "$(report_field '[.exitCode, .mode, .firmware.version, .firmware.source] | join(" ")')" "0 silent 1.01 internal"
  check "/report: the older reader updated" equals "$(device_outcome RF2101)" "updated - 0 1.01"
  check "/report: the boot loader the update learnt, as the log says it" \
    equals "V$(report_field '.devices[] | select(.serialNumber == "RF2101") | .bootLoader')" \
    "$(rf_log_lines | sed -n 's/^Bootloader = //p' | tail -n 1)"
  check "/report: the current reader up to date" equals "$(device_outcome RF2102)" "up-to-date - - "
  check "/report: the foreign reader skipped, not fitting" equals "$(device_outcome RF2103)" "skipped not-fitting - "
  check "/report: the generic-driver reader skipped by /ignoreccid" \
    equals "$(device_outcome RF2104)" "skipped ignored-by-option - "

  # /trace: the trace beside the log, with the PC/SC calls and their
  # statuses, nothing of it in the log. The report's file is held by another
  # program sharing nothing: the system's reason in the log's line and in the
  # trace.
  local trace tool stop=$RF_PREFIX/drive_c/stop holder _
  trace="$(rf_temp_dir)/QMRFWULG-trace.txt"
  check "no /trace: no trace file" test ! -e "$trace"
  rm -f "$stop"
  tool=$(fleet_tool_exe)
  wine_run "$RF_PREFIX" "$tool" hold 'C:\held.json' 'C:\stop' 60 >"$WORK/hold.out" 2>>"$RF_WORK/wine.out" &
  holder=$!
  for _ in $(seq 300); do grep -q held "$WORK/hold.out" 2>/dev/null && break; sleep 0.1; done
  check "the report's file is held" grep -q held "$WORK/hold.out"
  rf_run /silent /ignoreccid /trace /report 'C:\held.json'
  touch "$stop"
  wait "$holder"
  check "/trace: exit code 0" equals "$RF_RC" 0
  check "/trace: the trace beside the log" test -s "$trace"
  check "/trace: SCardEstablishContext with its status" \
    grep -qF "SCardEstablishContext scope system -> SCARD_S_SUCCESS (0x00000000)" "$trace"
  check "/trace: SCardListReaders with the readers it lists" \
    contains "$(grep -F "SCardListReaders -> SCARD_S_SUCCESS (0x00000000), " "$trace")" "\"$(reader_name current)\""
  check "/trace: SCardConnect with the reader and its status" \
    grep -qF "SCardConnect \"$(reader_name current)\" share 3 protocols 0x00000000 -> SCARD_S_SUCCESS (0x00000000)" "$trace"
  check "/trace: not a line of it in the log" lacks "$(cat "$(rf_log_file)")" " -> SCARD_"
  check "held report: the system's reason in the log" \
    logged "Report not written: C:\held.json (cannot be written: ERROR_SHARING_VIOLATION (32)"
  check "held report: the reason in the trace" grep -qF 'write C:\held.json failed: ERROR_SHARING_VIOLATION (32)' "$trace"
  case_end

  case_begin report-failed || return
  plug foreignkey RF2201 1.00 '"key":"000102030405060708090A0B0C0D0E0F"'
  rf_run /silent /report 'C:\r.json'
  check "/report of a failed run: exit code 3" equals "$RF_RC" 3
  check "/report of a failed run: the report validates" report_valid
  check "/report of a failed run: the failure and its code" \
    equals "$(report_field '.exitCode') $(device_outcome RF2201)" "3 failed - 8 "
  case_end
}

# --- the fleet pieces: check, inventory, events -------------------------------

has_line() { grep -qxF -- "$2" <<<"$1" || { echo "no line '$2' in:"; echo "$1"; return 1; }; }
# fleet_tool_exe: fleettool.exe's path (built here on first use).
fleet_tool_exe() {
  local tool=$WORK/fleettool.exe
  if [ ! -f "$tool" ]; then
    i686-w64-mingw32-g++-posix -O1 -static -municode -o "$tool" "$RF_REPO/tests/deliverable/wine/fleettool.cpp" \
      >"$WORK/fleettool-build.log" 2>&1 || { echo "cannot build fleettool.exe" >&2; return 1; }
  fi
  echo "$tool"
}
# fleet_tool ARGS...: fleettool.exe in the prefix.
fleet_tool() {
  local tool
  tool=$(fleet_tool_exe) || return 1
  wine_run "$RF_PREFIX" "$tool" "$@" 2>>"$RF_WORK/wine.out" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
# reg_values KEY: "name type data" lines of the key in the 64-bit view.
reg_values() {
  WINEPREFIX=$RF_PREFIX WINEDEBUG=-all wine reg query "$1" /reg:64 2>/dev/null | tr -d '\r' |
    sed -nE 's/^ +([A-Za-z]+) +(REG_[A-Z_]+) +(.*)$/\1 \2 \3/p'
}
readers_key='HKLM\Software\Corvanex\Reflasher\Readers'
# reg_value KEY NAME: the data of one value.
reg_value() { reg_values "$1" | awk -v n="$2" '$1 == n { sub(/^[^ ]+ [^ ]+ ?/, ""); print }'; }
# The events a run reported, from Wine's advapi and eventlog channels in its
# output: "ID TYPE string|string|..." per ReportEventW call (Wine prints the
# call, then each insert on a line of its own).
events_of() {
  awk '/:advapi:ReportEventW/ { if (id != "") print id " " type " " strings
                                split($0, a, ","); type = a[2]; id = a[4]; strings = ""; next }
       /:eventlog:ReportEventW/ { s = $0; sub(/.*ReportEventW L"/, "", s); sub(/"$/, "", s)
                                  strings = strings (strings == "" ? "" : "|") s }
       END { if (id != "") print id " " type " " strings }' "$1"
}

fleet_cases() {
  case_begin fleet || return
  plug older RF3101 1.00
  plug current RF3102 1.01
  rf_plug '{"id":"foreign","vid":"F1A9","pid":"3B10","serial":"RF3103","firmware":"1.00"}' ||
    { not_ok "$CASE: plug foreign"; return 1; }
  plugged+=(foreign)
  mkdir -p "$(rf_temp_dir)"
  printf '10:00:00:000  the last update\r\n' >"$(rf_log_file)"
  cp "$(rf_log_file)" "$WORK/last.log"

  # In a zone east of UTC (TZ as the C run-time reads it): the report's times carry the offset.
  : >"$RF_WORK/wine.out"
  TZ=CET-1 RIG_WINEDEBUG=+eventlog rf_run /check /report 'C:\r.json'
  cp "$RF_WORK/wine.out" "$WORK/check-events.out"
  check "/check: exit code 5 (an update is available)" equals "$RF_RC" 5
  check "/check: start and end with the zone's offset (+01:00)" \
    equals "$(report_field '[.start, .end] | map(.[23:]) | join(" ")')" "+01:00 +01:00"
  check "/check: the report validates against its schema" report_valid
  check "/check: mode and exit code in the report" equals "$(report_field '[.mode, .exitCode] | join(" ")')" "check 5"
  check "/check: the older reader would be updated" equals "$(device_outcome RF3101)" "would-update - - "
  check "/check: the current reader is up to date" equals "$(device_outcome RF3102)" "up-to-date - - "
  check "/check: the foreign reader does not fit" equals "$(device_outcome RF3103)" "skipped not-fitting - "
  check "/check: the older reader still at 1.00, never detached" \
    equals "$(rf_firmware older) $(detaches older)" "1.00 0"
  check "/check: the last log is untouched" cmp "$WORK/last.log" "$(rf_log_file)"
  check "/check: no journal entry" \
    bash -c "! WINEPREFIX='$RF_PREFIX' WINEDEBUG=-all wine reg query 'HKLM\\Software\\Corvanex\\Reflasher\\Pending' /reg:64 2>/dev/null | grep -q RF3101"
  check "/check: the inventory says so" equals "$(reg_value "$readers_key\\RF3101" LastAction)" "would-update"
  local events
  events=$(events_of "$WORK/check-events.out")
  check "/check: event 102 for the older reader" grep -Eq "^0x40000066 0x0004 .*\|RF3101\|1.00\|1.01$" <<<"$events"
  check "/check: event 1000 for the run" grep -Eq "^0x400003e8 0x0004 check\|5\|0\|0\|1\|1\|1$" <<<"$events"

  : >"$RF_WORK/wine.out"
  RIG_WINEDEBUG=+eventlog rf_run /silent
  cp "$RF_WORK/wine.out" "$WORK/silent-events.out"
  check "/silent: exit code 0" equals "$RF_RC" 0
  check "/silent: the older reader at 1.01" equals "$(rf_firmware older)" "1.01"
  local values
  values=$(reg_values "$readers_key\\RF3101")
  for line in "Name REG_SZ $(reader_name older)" "ProductId REG_SZ 3A10" "Firmware REG_SZ 1.01" "Driver REG_SZ 4.2" \
              "LastAction REG_SZ updated" "LastResult REG_SZ 0"; do
    check "/silent: Readers\\RF3101 $line" has_line "$values" "$line"
  done
  check "/silent: LastSeen in UTC" grep -Eq '^LastSeen REG_SZ [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$' <<<"$values"
  check "/silent: Readers\\RF3102 up to date" equals "$(reg_value "$readers_key\\RF3102" LastAction)" "up-to-date"
  check "/silent: Readers\\RF3103 skipped, not fitting" \
    equals "$(reg_value "$readers_key\\RF3103" LastAction) $(reg_value "$readers_key\\RF3103" LastResult)" "skipped not-fitting"
  values=$(reg_values 'HKLM\Software\Corvanex\Reflasher')
  for line in "LastExitCode REG_DWORD 0x0" "ProgramVersion REG_SZ 1.0.8" "FirmwareVersion REG_SZ 1.01"; do
    check "/silent: the program key's $line" has_line "$values" "$line"
  done
  check "/silent: LastRun in UTC" grep -Eq '^LastRun REG_SZ [0-9-]{10}T[0-9:]{8}Z$' <<<"$values"
  events=$(events_of "$WORK/silent-events.out")
  echo "$events" >"$WORK/silent-events.txt"
  check "/silent: event 100 (information) for the updated reader" \
    grep -Eq "^0x40000064 0x0004 $(re "$(reader_name older)")\|RF3101\|1.00\|1.01$" <<<"$events"
  check "/silent: event 101 for the current reader" grep -Eq "^0x40000065 0x0004 .*\|RF3102\|1.01$" <<<"$events"
  check "/silent: event 200 (warning) for the foreign reader" grep -Eq "^0x800000c8 0x0002 .*\|RF3103\|not-fitting$" <<<"$events"
  check "/silent: event 1000 for the run" grep -Eq "^0x400003e8 0x0004 silent\|0\|1\|0\|1\|1\|0$" <<<"$events"
  cp "$(rf_log_file)" "$WORK/silent.log"

  rf_run /ck
  check "/check after /silent: exit code 0" equals "$RF_RC" 0
  check "/check after /silent: the update's log is kept" cmp "$WORK/silent.log" "$(rf_log_file)"

  # A window run: the inventory is written when the window closes.
  WINEPREFIX=$RF_PREFIX WINEDEBUG=-all wine reg delete "$readers_key" /f /reg:64 >/dev/null 2>&1
  rf_run_background
  fleet_tool close "Vantor Firmware Update Tool" 60 >/dev/null
  check "window: closed" equals "$?" 0
  wait "$RF_PID"
  check "window: exit code 0" equals "$?" 0
  check "window: Readers\\RF3101 seen, nothing decided" \
    equals "$(reg_value "$readers_key\\RF3101" Firmware) $(reg_value "$readers_key\\RF3101" LastAction)" "1.01 none"
  check "window: Readers\\RF3102 seen" equals "$(reg_value "$readers_key\\RF3102" ProductId)" "3A10"

  # The message table of the program, as the event viewer renders it.
  local messages
  messages=$(fleet_tool messages 'C:\Reflasher\Reflasher.exe' 40000064 40000065 40000066 800000C8 C000012C \
             400003E8 800003E9 C00003EA)
  check "message table: every event id renders" equals "$?" 0
  echo "$messages" >"$WORK/messages.txt"
  check "message table: 100" has_line "$messages" \
    "40000064	The firmware of the reader <1> (serial number <2>) was updated from <3> to <4>."
  check "message table: 300" has_line "$messages" \
    "C000012C	The firmware update of the reader <1> (serial number <2>) failed with result code <3>."
  check "message table: 1002" has_line "$messages" \
    "C00003EA	Reflasher (<1>) ended with exit code <2>: <3> updated, <4> failed, <5> up to date, <6> skipped, <7> with an update available."
  case_end

  # A copied program with no event source registered logs its events all the same.
  case_begin fleet-copied || return
  plug older RF3201 1.00
  : >"$RF_WORK/wine.out"
  RIG_WINEDEBUG=+eventlog rf_run /silent
  check "copied program: exit code 0" equals "$RF_RC" 0
  check "copied program: no event source registered" \
    bash -c "! WINEPREFIX='$RF_PREFIX' WINEDEBUG=-all wine reg query 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Reflasher' >/dev/null 2>&1"
  check "copied program: the events reported" grep -Eq "^0x40000064 0x0004 .*\|RF3201\|" <<<"$(events_of "$RF_WORK/wine.out")"
  check "copied program: the log written as ever" rf_log_well_formed
  case_end
}

"${group}_cases"
wt_finish
