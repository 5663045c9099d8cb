#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# mtv-solve's default thread count against every fixed one, on an idle
# machine and with other single-threaded processes busy beside it.
#
#   bench/load_bench.sh [BUILD_DIR] [BUSY...]     (default: build; 0 1 2)
#
# The problem: the 32 x 32 noisy normals over the 162-vertex sphere of
# bench/method_problems.m (plain steps, the standard start).  For each
# number of busy processes (each a shell loop), ms per iteration as (the
# wall time of --iterations 400 minus that of --iterations 0) / 400, the
# median of 3 pairs, for the default and for 1, 2, 4, ... cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
busy=("$@")
[ ${#busy[@]} -eq 0 ] && busy=(0 1 2)
prog="$build/bin/mtv-solve"
work="${MTV_BENCH_DIR:-/tmp/mtv-bench}"
mkdir -p "$work"
[ -f "$work/demo32.mtv" ] ||
  octave-cli --no-history bench/method_problems.m "$build/mex" "$work" >/dev/null
f="$work/demo32.mtv"
cores=$(nproc)

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
wall() {
  local t0 t1
  t0=$(now)
  "$prog" --quiet --check-every 1000 "$@" "$f" "$work/load_out.mtv" >/dev/null 2>&1
  t1=$(now)
  calc "$t1 - $t0"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
per_iteration() {  # THREAD OPTIONS... -> ms per iteration
  local a=() b=()
  for k in 1 2 3; do
    a+=("$(wall --iterations 400 "$@")")
    b+=("$(wall --iterations 0 "$@")")
  done
  calc "($(median "${a[@]}") - $(median "${b[@]}")) / 400 * 1000"
}
pids=()
stop_load() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; pids=(); }
trap stop_load EXIT

counts=(1 2 4 8)
for t in $(( cores / 2 )) $(( cores - 2 )) $(( cores - 1 )) "$cores"; do
  [ "$t" -gt 8 ] && counts+=("$t")
done
for n in "${busy[@]}"; do
  stop_load
  for ((k = 0; k < n; ++k)); do
    sh -c 'while :; do :; done' &
    pids+=($!)
  done
  sleep 0.5
  threads=$("$prog" --iterations 0 --summary "$work/load.json" "$f" "$work/load_out.mtv" 2>&1 >/dev/null |
            sed -n 's/.* x \([0-9]*\) thread.*/\1/p' | head -1)
  printf '== %d busy process(es) beside it, %d cores; the default takes %s threads\n' "$n" "$cores" "$threads"
  printf '%-10s %10s\n' threads ms/iter
  printf '%-10s %10s\n' default "$(per_iteration)"
  for t in "${counts[@]}"; do printf '%-10s %10s\n' "$t" "$(per_iteration --threads "$t")"; done
done
