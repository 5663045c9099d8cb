#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Everything on a fresh machine: installs what is missing, builds, runs
# every C++ and Octave test, then the Python package's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
MTV_BUILD_DIR="$PWD/build" "${MTV_VENV:-$PWD/.venv}/bin/python" -m pytest -q python/tests
