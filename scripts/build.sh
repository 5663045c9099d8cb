#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures and builds the modules (build/mex), the C++ tests, the
# benchmarks, the solver program and the Python extension, then installs
# the Python package manifold_tv with that extension into the virtual
# environment .venv (made with Debian's interpreter and its packages when
# missing; $MTV_VENV names another).
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$dir" -j "$(nproc)"

# The package, when this build made its extension (not the sanitizer's).
if compgen -G "$dir/python/manifold_tv/_core*.so" >/dev/null; then
  venv="${MTV_VENV:-$PWD/.venv}"
  [ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
  MTV_CMAKE_BUILD_DIR="$(cd "$dir" && pwd)" "$venv/bin/pip" install --quiet --no-build-isolation \
    --no-deps --no-index ./python
  echo "manifold_tv installed in $venv (python: $venv/bin/python)"
fi
