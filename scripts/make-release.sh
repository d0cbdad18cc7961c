#!/usr/bin/env bash
# Makes the release files from a built win32 build (release.sh builds first):
#
#   OUT/Reflasher-VERSION.zip   Reflasher-VERSION/Reflasher.exe, README.md, docs/reference.md
#   OUT/Reflasher-VERSION.msi   per-machine installer (Program Files\Corvanex\Reflasher,
#                               Start-menu entry), built with wixl from packaging/Reflasher.wxs
#
# Usage: scripts/make-release.sh [WIN32_BUILD [OUT]]    (defaults build/win32, dist)
# The shipped Reflasher.exe is the built one without its debug information
# (i686-w64-mingw32-strip); its code and resources are unchanged.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
win32=$(cd "${1:-$repo/build/win32}" && pwd)
out=${2:-$repo/dist}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(Reflasher VERSION \([0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[ -n "$version" ] || { echo "make-release: no version in CMakeLists.txt" >&2; exit 1; }
exe=""
for candidate in "$win32/Reflasher.exe" "$win32/src/app/win32/Reflasher.exe" "$win32/src/app/Reflasher.exe"; do
  [ -f "$candidate" ] && { exe=$candidate; break; }
done
[ -n "$exe" ] || { echo "make-release: no Reflasher.exe in $win32 (scripts/build.sh all)" >&2; exit 1; }
for tool in i686-w64-mingw32-strip wixl zip; do
  command -v "$tool" >/dev/null || { echo "make-release: $tool is missing (scripts/install-deps.sh release)" >&2; exit 1; }
done

name=Reflasher-$version
stage=$(mktemp -d "${TMPDIR:-/tmp}/reflasher-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/docs"
i686-w64-mingw32-strip --strip-all -o "$stage/$name/Reflasher.exe" "$exe"
cp "$repo/README.md" "$stage/$name/README.md"
cp "$repo/docs/reference.md" "$stage/$name/docs/reference.md"
# Same bytes from the same sources: fixed time stamps (the last commit's, else now).
stamp=$(git -C "$repo" log -1 --format=%ct 2>/dev/null || date +%s)
find "$stage/$name" -exec touch -h -d "@$stamp" {} +

mkdir -p "$out"
rm -f "$out/$name.zip" "$out/$name.msi"
(cd "$stage" && TZ=UTC zip -q -X -r "$out/$name.zip" "$name")
# wixl takes the files by names relative to the .wxs file.
cp "$repo/packaging/Reflasher.wxs" "$stage/Reflasher.wxs"
wixl -a x86 -D Version="$version" -D ExeSource="$name/Reflasher.exe" \
  -D ReadmeSource="$name/README.md" -D ReferenceSource="$name/docs/reference.md" \
  -o "$out/$name.msi" "$stage/Reflasher.wxs"
echo "$out/$name.zip"
echo "$out/$name.msi"
