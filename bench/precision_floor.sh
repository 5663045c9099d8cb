#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How far the adaptive method gets with the state held in single precision
# against double, on the sphere demo's problems (bench/method_problems.m:
# 64 x 64 and 32 x 32 over the 162-vertex sphere, lambda 0.8): runs of a
# fixed number of iterations without a tolerance, checked every 50.
#
#   bench/precision_floor.sh [BUILD_DIR] [THREADS] [ITERATIONS]   (MTV_BENCH_SIZES="32" for one)
#                                          (default: build, 8, 20000)
#
# Per run: the iterations to a KKT error of 1e-3, 1e-4, 1e-5 and 1e-6 (-
# where never), the lowest KKT error and its iteration, the energy there,
# and the seconds of the whole run.  Single precision stalls where the
# floats' rounding of the state outweighs the steps: its lowest KKT error
# is its floor.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
threads="${2:-8}"
iterations="${3:-20000}"
. bench/demo_problems.sh

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for n in ${MTV_BENCH_SIZES:-32 64}; do
  f="$work/demo$n.mtv"
  echo "== ${n} x ${n}, 162 vertices, lambda 0.8, --method adaptive, $iterations iterations, $threads threads"
  printf '%-10s %8s %8s %8s %8s %10s %8s %18s %8s\n' precision 1e-3 1e-4 1e-5 1e-6 lowest_kkt at \
    energy seconds
  for P in double single; do
    log="$work/floor_${P}_$n.csv"
    t0=$(date +%s.%N)
    "$prog" --quiet --threads "$threads" --method adaptive --precision "$P" --tol 0 \
      --iterations "$iterations" --check-every 50 --log "$log" "$f" "$work/floor.out" >/dev/null 2>&1
    t1=$(date +%s.%N)
    # The log's columns: iteration, energy, dual_bound, gap, kkt, ...
    awk -F, -v p="$P" -v s="$(awk "BEGIN { print $t1 - $t0 }")" '
      NR == 1 { next }
      { for (k = 0; k < 4; ++k) if (!(k in first) && $5 <= 10 ^ -(3 + k)) first[k] = $1
        if (!seen || $5 < low) { low = $5; at = $1; e = $2; seen = 1 } }
      END { printf "%-10s", p
            for (k = 0; k < 4; ++k) printf " %8s", (k in first) ? first[k] : "-"
            printf " %10.2e %8d %18.12g %8.1f\n", low, at, e, s }' "$log"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
