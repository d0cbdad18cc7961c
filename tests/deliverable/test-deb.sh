#!/usr/bin/env bash
# The Debian package of the Linux program: made by scripts/make-deb.sh from
# the native build, its file list and control fields, and the packaged
# program run from the unpacked package. Skips (77) without dpkg-deb.
set -euo pipefail
native=${1:?native build}
repo=$(cd "$(dirname "$0")/../.." && pwd)
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is missing"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-deb-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$repo/scripts/make-deb.sh" "$native" "$work/out")
[ "$(basename "$deb")" = reflasher_1.0.8_amd64.deb ] || fail "package name $deb"

# Exactly these files, with these modes.
expected="-rwxr-xr-x root/root ./usr/bin/reflasher
-rw-r--r-- root/root ./usr/share/doc/reflasher/README.md
-rw-r--r-- root/root ./usr/share/doc/reflasher/copyright
-rw-r--r-- root/root ./usr/share/man/man1/reflasher.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6, $1, $2}' | sort | awk '{print $2, $3, $1}')
[ "$files" = "$expected" ] || fail "contents:
$files"

[ "$(dpkg-deb -f "$deb" Package)" = reflasher ] || fail "Package"
[ "$(dpkg-deb -f "$deb" Version)" = 1.0.8 ] || fail "Version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "Architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libpcsclite1 pcscd; do
  [[ ", $depends," == *", $needed"[,\ ]* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -x "$deb" "$work/root"
cmp "$work/root/usr/share/doc/reflasher/README.md" "$repo/README.md" || fail "README differs"
zcat "$work/root/usr/share/man/man1/reflasher.1.gz" | cmp - "$repo/docs/reflasher.1" || fail "man page differs"
if command -v man >/dev/null; then
  page=$(MANWIDTH=80 man -l "$work/root/usr/share/man/man1/reflasher.1.gz" 2>&1)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" <<<"$page" || fail "man page lacks $section"
  done
fi
version=$("$work/root/usr/bin/reflasher" --version)
[ "$(head -n1 <<<"$version")" = "reflasher 1.0.8" ] || fail "--version: $version"
echo "ok: $deb"
