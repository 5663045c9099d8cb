#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The adaptive method against the plain one on the sphere demo's problems
# (bench/method_problems.m): iterations and wall time to a KKT error of
# 1e-4, the energy against a plain run to 1e-6, and the constraint
# residuals of the result.
#
#   bench/method_bench.sh [BUILD_DIR] [THREADS]     (default: build; all cores)
#
# The plain run to 1e-6 takes long (tens of thousands of iterations); set
# MTV_BENCH_SKIP_REFERENCE=1 to leave it out.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
threads="${2:-$(nproc)}"
. bench/demo_problems.sh

field() { python3 -c "import json; print(json.load(open('$1'))['$2'])"; }
run() {  # NAME FILE METHOD TOL -> a table row
  local sum="$work/$1.json"
  "$prog" --quiet --threads "$threads" --method "$3" --tol "$4" --check-every 50 \
    --summary "$sum" --log "$work/$1.csv" "$2" "$work/$1.out" >/dev/null 2>&1
  printf '%-18s %8s %9.2f %16.10g %10.2e %10.2e %10.2e %6s\n' "$1" "$(field "$sum" iterations)" \
    "$(field "$sum" seconds)" "$(field "$sum" energy)" "$(field "$sum" kkt)" \
    "$(field "$sum" constraint)" "$(field "$sum" normalisation)" "$(field "$sum" converged)"
}
for n in 64 32; do
  f="$work/demo$n.mtv"
  echo "== ${n} x ${n}, 162 vertices, lambda 0.8, $threads threads"
  printf '%-18s %8s %9s %16s %10s %10s %10s %6s\n' run iterations seconds energy kkt \
    '|Du-PBw|' 'max|bu-1|' conv
  run "plain_1e-4_$n" "$f" plain 1e-4
  run "adaptive_1e-4_$n" "$f" adaptive 1e-4
  run "adaptive_1e-6_$n" "$f" adaptive 1e-6
  [ "${MTV_BENCH_SKIP_REFERENCE:-0}" = 1 ] || run "plain_1e-6_$n" "$f" plain 1e-6
done
