#!/usr/bin/env bash
# Installs the Debian packages the builds and tests need. Idempotent and quick
# when everything is present. Usage: install-deps.sh [test|run|release]
set -euo pipefail
what=${1:-test}

pkgs=(cmake ninja-build g++ pkg-config
      g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
      libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
      pcscd libpcsclite-dev libpcsclite1 nlohmann-json3-dev
      clang libclang-rt-14-dev)
i386_pkgs=()
case "$what" in
  test|run|release)
    pkgs+=(wine wine64 fonts-wine xvfb xdotool imagemagick x11-utils osslsigncode jq openssl)
    i386_pkgs+=(wine32:i386)
    ;;
esac
case "$what" in
  # wixl builds the MSI, msiinfo (msitools) checks it; the release checks run in the tests too.
  test|release) pkgs+=(wixl msitools zip unzip) ;;
esac
case "$what" in
  # The run report is checked against its JSON Schema; the Ansible playbook of
  # docs/deploy runs against this machine; the login manager's inhibitor is
  # tested against a mock login manager on a private system bus.
  test) pkgs+=(python3-jsonschema ansible-core python3-dbusmock dbus) ;;
esac
# The window tests' second face (Clear Sans, as tall as the newer Windows
# message font) and the face resources/ui/make-pictures.sh draws the logo's name in.
case "$what" in
  test) pkgs+=(fonts-clear-sans fonts-liberation) ;;
esac

missing=()
for p in "${pkgs[@]}" "${i386_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=
[ "$(id -u)" -ne 0 ] && SUDO=sudo
if [ ${#i386_pkgs[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -q i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
