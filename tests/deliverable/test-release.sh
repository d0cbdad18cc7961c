#!/usr/bin/env bash
# The release files made by scripts/make-release.sh from the win32 build:
# the zip's contents, the MSI's tables (msiinfo), the program inside both,
# and, with Wine, a silent per-machine install and uninstall of the MSI.
#
#   tests/deliverable/test-release.sh [WIN32_BUILD]     (default build/win32)
#
# Exits 77 (skipped) when Reflasher.exe is not built or wixl, msitools,
# unzip or Wine are missing. Run by CTest (labels deliverable, wine).
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
win32=${1:-${RF_BUILD_WIN32:-$repo/build/win32}}
# shellcheck source=../wine/wine-test.sh
source "$repo/tests/wine/wine-test.sh"

wt_need wixl msiinfo msiextract unzip zip i686-w64-mingw32-objcopy wine wineserver Xvfb
exe=""
for candidate in "$win32/Reflasher.exe" "$win32/src/app/win32/Reflasher.exe"; do
  [ -f "$candidate" ] && { exe=$candidate; break; }
done
[ -n "$exe" ] || skip "Reflasher.exe is not built in $win32"

# Everything started stops on exit, or through the watchdog when the test is
# killed outright (wt_begin).
wt_begin reflasher-release-test
work=$WORK
prefix=$work/prefix
has_line() { grep -qxF -- "$2" <<<"$1" || { echo "missing line: $2"; echo "in:"; echo "$1"; return 1; }; }
same_file() { cmp "$1" "$2"; }
same_resources() {
  i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$1" "$work/a.rsrc" &&
    i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$2" "$work/b.rsrc" && cmp "$work/a.rsrc" "$work/b.rsrc"
}

version=$(sed -n 's/^project(Reflasher VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
name=Reflasher-$version
if ! "$repo/scripts/make-release.sh" "$win32" "$work/dist" >"$work/make-release.log" 2>&1; then
  cat "$work/make-release.log"
  fatal "make-release.sh"
fi
ok "make-release.sh makes $name.zip and $name.msi"
zip=$work/dist/$name.zip
msi=$work/dist/$name.msi

# The zip: the program, the README and the reference, under one folder.
listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
check "zip holds exactly the program, README and reference" test "$listing" = "$(printf '%s\n' \
  "$name/README.md" "$name/Reflasher.exe" "$name/docs/reference.md")"
mkdir -p "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped"
shipped=$work/unzipped/$name/Reflasher.exe
check "zip: README.md is the repository's" same_file "$work/unzipped/$name/README.md" "$repo/README.md"
check "zip: reference.md is the repository's" same_file "$work/unzipped/$name/docs/reference.md" "$repo/docs/reference.md"
check "zip: the program carries the built program's resources unchanged" same_resources "$shipped" "$exe"
check "zip: the program has no debug information" \
  bash -c "! i686-w64-mingw32-objdump -h '$shipped' | grep -q '\.debug_'"

# The MSI: per machine, into Program Files\Corvanex\Reflasher, a Start-menu entry.
properties=$(msiinfo export "$msi" Property | tr -d '\r')
check "msi: installs for all users (ALLUSERS 1)" has_line "$properties" "ALLUSERS	1"
check "msi: product name" has_line "$properties" "ProductName	Vantor Firmware Update Tool"
check "msi: product version" has_line "$properties" "ProductVersion	$version"
check "msi: manufacturer" has_line "$properties" "Manufacturer	Corvanex"
directories=$(msiinfo export "$msi" Directory | tr -d '\r' | cut -f1-3)
check "msi: Program Files\\Corvanex" has_line "$directories" "CorvanexFolder	ProgramFilesFolder	Corvanex"
check "msi: ...\\Reflasher" has_line "$directories" "INSTALLDIR	CorvanexFolder	Reflasher"
check "msi: Start-menu folder" has_line "$directories" "ProgramMenuDir	ProgramMenuFolder	Vantor Firmware Update Tool"
shortcuts=$(msiinfo export "$msi" Shortcut | tr -d '\r' | cut -f1-5)
check "msi: Start-menu entry for Reflasher.exe" has_line "$shortcuts" \
  "ReflasherShortcut	ProgramMenuDir	Vantor Firmware Update Tool	StartMenuEntry	[INSTALLDIR]Reflasher.exe"
files=$(msiinfo export "$msi" File | tr -d '\r' | tail -n +4 | cut -f3 | sort | tr '\n' ' ')
check "msi: files" test "$files" = "README.md Reflasher.exe reference.md "
# The event source: the program's message table, its three event types.
registry=$(msiinfo export "$msi" Registry | tr -d '\r' | cut -f2-6)
eventKey='SYSTEM\CurrentControlSet\Services\EventLog\Application\Reflasher\'
check "msi: event source's EventMessageFile is the program" has_line "$registry" \
  "2	$eventKey	EventMessageFile	[INSTALLDIR]Reflasher.exe	EventSource"
check "msi: event source's TypesSupported 7" has_line "$registry" "2	$eventKey	TypesSupported	#7	EventSource"
mkdir -p "$work/msi"
(cd "$work/msi" && msiextract "$msi" >/dev/null)
extracted=$(find "$work/msi" -name Reflasher.exe | head -n1)
check "msi: the program is the zip's, byte for byte" same_file "$extracted" "$shipped"

# Under Wine: a silent per-machine install, the Start-menu entry, the uninstall.
if wine_new_prefix "$prefix"; then
  WINEPREFIX=$prefix WINEDEBUG=-all wine_with_display wine msiexec /i "$(WINEPREFIX=$prefix winepath -w "$msi" 2>/dev/null)" /qn \
    >"$work/install.log" 2>&1
  check "msiexec /i /qn: exit code 0" test $? = 0
  WINEPREFIX=$prefix wineserver -w  # the registry reaches system.reg when the server ends
  installed=$(find "$prefix/drive_c" -path '*/Corvanex/Reflasher/Reflasher.exe' | head -n1)
  check "installed into Program Files\\Corvanex\\Reflasher" test -n "$installed"
  [ -n "$installed" ] && check "installed program is the shipped one" same_file "$installed" "$shipped"
  # Installed for the machine: Windows Installer keeps the components under
  # the LocalSystem SID. (Wine's msi puts the shortcut of a per-machine
  # package into the user's Start menu; Windows puts it into the common one.)
  check "installed per machine (components registered under S-1-5-18)" \
    grep -q 'Installer\\\\UserData\\\\S-1-5-18\\\\Components' "$prefix/system.reg"
  check "Start-menu entry" \
    test -n "$(find "$prefix/drive_c" -path '*Start Menu/Programs/Vantor Firmware Update Tool/Vantor Firmware Update Tool.lnk' 2>/dev/null)"
  events=$(WINEPREFIX=$prefix WINEDEBUG=-all wine reg query \
    'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Reflasher' 2>/dev/null | tr -d '\r')
  check "event source registered: EventMessageFile names the installed program" \
    grep -Eq 'EventMessageFile +REG_SZ +C:\\Program Files( \(x86\))?\\Corvanex\\Reflasher\\Reflasher.exe' <<<"$events"
  check "event source registered: TypesSupported 7" grep -Eq 'TypesSupported +REG_DWORD +0x7' <<<"$events"
  WINEPREFIX=$prefix WINEDEBUG=-all wine_with_display wine msiexec /x "$(WINEPREFIX=$prefix winepath -w "$msi" 2>/dev/null)" /qn \
    >"$work/uninstall.log" 2>&1
  check "msiexec /x /qn removes the program" test -z "$(find "$prefix/drive_c" -path '*/Corvanex/Reflasher/Reflasher.exe')"
else
  not_ok "Wine prefix for the install"
fi

wt_finish
