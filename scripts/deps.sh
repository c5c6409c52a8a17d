#!/usr/bin/env bash
# Installs every Debian package the project needs, and nothing when all are there.
set -euo pipefail

packages=(
  g++ gcc cmake make ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-program-options-dev libboost-regex-dev libboost-system-dev
  libboost-date-time-dev libboost-dev
  nlohmann-json3-dev libssl-dev openssl
  libsqlite3-dev sqlite3 libbsd-dev
  jq gzip util-linux binutils
  strace bear python3-cryptography-vectors
  file patch hostname
  elfutils dwz nasm debugedit pesign libnss3-tools
  clang-format ccache lld
  clang libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing packages (${missing[*]}); run as root to install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
echo "deps: installing ${missing[*]}"
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
