#!/usr/bin/env bash
# Makes the Debian package of the Linux console program from a built native
# build:
#
#   OUT/reflasher_VERSION_amd64.deb   /usr/bin/reflasher, its man page,
#                                     /usr/share/doc/reflasher/{README.md,copyright}
#
# Usage: scripts/make-deb.sh [NATIVE_BUILD [OUT]]    (defaults build/native, dist)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:-$repo/build/native}" && pwd)
out=${2:-$repo/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(Reflasher VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "make-deb: no version in CMakeLists.txt" >&2; exit 1; }
program="$native/src/app/console/reflasher"
[ -x "$program" ] || { echo "make-deb: no $program (scripts/build.sh native)" >&2; exit 1; }
for tool in dpkg-deb strip gzip; do
  command -v "$tool" >/dev/null || { echo "make-deb: $tool is missing" >&2; exit 1; }
done

stage=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-deb.XXXXXX")
trap 'rm -rf "$stage"' EXIT
root=$stage/reflasher
install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$root/usr/share/doc/reflasher"
install -m 0755 "$program" "$root/usr/bin/reflasher"
strip --strip-unneeded "$root/usr/bin/reflasher"
gzip -9n < "$repo/docs/reflasher.1" > "$root/usr/share/man/man1/reflasher.1.gz"
chmod 0644 "$root/usr/share/man/man1/reflasher.1.gz"
install -m 0644 "$repo/README.md" "$root/usr/share/doc/reflasher/README.md"
cat > "$root/usr/share/doc/reflasher/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: reflasher
Upstream-Contact: Corvanex <https://support.corvanex.example>

Files: *
Copyright: 2026 Corvanex
License: proprietary
 All rights reserved. The firmware carried by the program may be used only
 with readers made by Corvanex.
COPYRIGHT
chmod 0644 "$root/usr/share/doc/reflasher/copyright"
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat > "$root/DEBIAN/control" <<CONTROL
Package: reflasher
Version: $version
Architecture: amd64
Maintainer: Corvanex <https://support.corvanex.example>
Installed-Size: $size
Depends: libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libpcsclite1, pcscd
Section: utils
Priority: optional
Homepage: https://www.corvanex.example/
Description: firmware updater for Vantor and VELDA smart-card readers
 Lists the attached Corvanex smart-card readers with their firmware, driver,
 product id and serial number, and updates their firmware through PC/SC
 (pcscd), interactively or from a script (reflasher --silent).
CONTROL
# Same bytes from the same sources: fixed time stamps (the last commit's, else now).
stamp=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
find "$root" -exec touch -h -d "@$stamp" {} +
deb="$out/reflasher_${version}_amd64.deb"
rm -f "$deb"
SOURCE_DATE_EPOCH=$stamp dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
