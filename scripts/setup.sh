#!/usr/bin/env bash
# Installs what building and testing need, from Debian's packages, when it
# is missing: Octave with its MEX headers, the compilers and CMake, and the
# test and benchmark libraries.
set -euo pipefail

packages=(octave liboctave-dev g++ clang cmake ninja-build libgtest-dev libgmock-dev
          libbenchmark-dev libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
