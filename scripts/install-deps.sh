#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent: quiet and fast when everything is there.
# Never adds the i386 architecture: these machines cannot run 32-bit processes.
set -euo pipefail

PACKAGES=(cmake make g++ libgtest-dev googletest zlib1g-dev
          g++-mingw-w64-i686 g++-mingw-w64-x86-64
          wine wine64 xvfb xauth liblnk-utils osslsigncode openssl nsis
          clang libclang-rt-14-dev imagemagick x11-apps python3 e2fsprogs)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
