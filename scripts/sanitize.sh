#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer
# (float-cast-overflow included); any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build-sanitize -DMTV_SANITIZE=ON -DMTV_BUILD_MEX=OFF -DMTV_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
