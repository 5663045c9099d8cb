#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and testing need, from Debian's packages, when it
# is missing: Octave with its MEX headers, the compilers and CMake, the
# libraries of the solver program (OpenMP, Open MPI, CLI11, nlohmann-json),
# the test and benchmark libraries, NumPy (the .npy round trip of the tests)
# and the photograph of the demo (python3-skimage ships it); for the Python
# package its headers, pybind11, venv and pip, pytest, matplotlib and tqdm.
set -euo pipefail

packages=(octave liboctave-dev g++ clang cmake ninja-build libgtest-dev libgmock-dev
          libbenchmark-dev libclang-rt-14-dev libomp-dev libopenmpi-dev openmpi-bin
          libcli11-dev nlohmann-json3-dev python3-numpy python3-skimage time gnuplot-nox
          python3-dev pybind11-dev python3-venv python3-pip python3-setuptools python3-pytest
          python3-matplotlib python3-tqdm)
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
