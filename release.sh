#!/usr/bin/env bash
# The release step: installs what it needs, builds, and puts into dist/ the zip
# (Reflasher.exe, README.md, docs/reference.md), the MSI installer and the
# Debian package of the Linux program (reflasher_VERSION_amd64.deb).
#   ./release.sh             install, build (scripts/build.sh all), package
#   ./release.sh --no-build  package what is built
set -euo pipefail
cd "$(dirname "$0")"
case "${1:-}" in
  "") ./scripts/install-deps.sh release
      JOBS=${JOBS:-$(nproc)} ./scripts/build.sh all ;;
  --no-build) ;;
  *) echo "usage: $0 [--no-build]" >&2; exit 2 ;;
esac
./scripts/make-release.sh build/win32 dist
./scripts/make-deb.sh build/native dist
