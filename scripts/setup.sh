#!/usr/bin/env bash
# Installs what the two builds and the test suite need from Debian's packages.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # builds
  cmake ninja-build make g++ clang
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest libbenchmark-dev
  # running and testing the Windows build
  wine wine32:i386 xvfb xauth x11-utils imagemagick
  # oracles and benchmark anchors
  libssl-dev libvterm-dev unicode-data
  python3-cryptography
  zlib1g-dev python3
  # real peers for the network tests
  openssh-server openssh-client dropbear-bin
  inetutils-telnetd openbsd-inetd rsh-server rsh-client telnet
  dante-server microsocks tinyproxy-bin
  socat netcat-openbsd curl expect tmux
  openssh-client-ssh1 lsh-server python3-asyncssh x11-apps
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi

# Some of the peers start system daemons on install; keep them from doing so.
made_policy=
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  made_policy=1
fi
trap '[ -n "$made_policy" ] && $SUDO rm -f /usr/sbin/policy-rc.d' EXIT

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
