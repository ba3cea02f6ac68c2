#!/usr/bin/env bash
# Installs, with apt-get, only the Debian packages that are not installed yet.
set -euo pipefail
packages=(g++ cmake make ninja-build libopenmpi-dev openmpi-bin libgtest-dev googletest
          libbenchmark-dev libxml2-utils clang libclang-rt-dev mold)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
