# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmarks of the method, with $build set: $prog is the
# program, $work the folder (MTV_BENCH_DIR, default /tmp/mtv-bench) that
# holds the sphere demo's problems demo32.mtv and demo64.mtv
# (bench/method_problems.m), written when missing.
prog="$build/bin/mtv-solve"
work="${MTV_BENCH_DIR:-/tmp/mtv-bench}"
mkdir -p "$work"
[ -f "$work/demo64.mtv" ] && [ -f "$work/demo32.mtv" ] ||
  octave-cli --no-history bench/method_problems.m "$build/mex" "$work" >/dev/null
