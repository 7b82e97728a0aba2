#!/usr/bin/env bash
# Installs the Debian packages that are missing; quick when they are all there.
#   setup.sh         what building the tools needs
#   setup.sh test    what the whole test suite needs besides
set -euo pipefail
packages=(cmake g++ make pkg-config libpcap-dev)
if [ "${1:-}" = test ]; then
  packages+=(libgtest-dev libgmock-dev googletest libbenchmark-dev tcpdump iproute2 util-linux
             hostname procps valgrind clang libclang-rt-14-dev python3 man-db
             g++-mingw-w64-x86-64-posix wine64)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
