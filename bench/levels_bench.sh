#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Coarse-to-fine (mtv-solve --levels) on the sphere demo's problems
# (bench/method_problems.m: the 32 x 32 noisy normals and the 64 x 64
# demo, 162 vertices, lambda 0.8) and, to show where it pays, the 64 x 64
# demo with a sixth of the noise (0.05 rad): for --levels 0 to 4 the
# iterations of the finest level and of every coarser one, the wall time
# and the energy to --tol 1e-4 (and 1e-3) with --method adaptive, against
# an adaptive run to 1e-6 without levels; and the plain method's time per
# iteration on each image size, so that the coarser levels' iterations
# can be counted in iterations of the finest.
#
#   bench/levels_bench.sh [BUILD_DIR] [THREADS]     (default: build; 8 threads)
#
# MTV_BENCH_SKIP_REFERENCE=1 leaves out the runs to 1e-6.  The machine's
# load is printed before and after: the wall times move with it.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
threads="${2:-8}"
. bench/demo_problems.sh
if [ ! -f "$work/calm64.mtv" ]; then
  octave-cli --no-history --eval "
    addpath ('$build/mex', 'bench', 'toolbox');
    d = demo_sphere ([], 'size', 64, 'noise', 0.05, 'maxiter', 0, 'pictures', false, 'verbose', false);
    M = sphere_manifold (2);
    start_problem ('$work/calm64.mtv', [64 64], M, data_cost (M, reshape (d.noisy, 3, [])), 0.8, ...
                   1000000, 'method', 'plain', 'gradient', 'cell');" >/dev/null
fi

py() { python3 -c "import json, sys; j = json.load(open('$1')); $2"; }
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes), $(nproc) cores, $threads threads"

# The plain method's milliseconds per iteration on an image: the difference
# of runs of 200 and 1200 iterations (no check in between), so that the
# start is left out.
plain_ms() {  # FILE -> ms
  local a b
  "$prog" --quiet --threads "$threads" --iterations 200 --check-every 100000 \
    --summary "$work/p200.json" "$1" "$work/plain.out"
  "$prog" --quiet --threads "$threads" --iterations 1200 --check-every 100000 \
    --summary "$work/p1200.json" "$1" "$work/plain.out"
  a=$(py "$work/p200.json" "print(j['seconds'])")
  b=$(py "$work/p1200.json" "print(j['seconds'])")
  python3 -c "print('%.2f' % ((($b) - ($a))))"
}

# One run: LEVELS TOL -> a row.
row() {
  local name="$1" file="$2" levels="$3" tol="$4" ref="$5" sum="$work/levels.json"
  "$prog" --quiet --threads "$threads" --method adaptive --tol "$tol" --levels "$levels" \
    --summary "$sum" "$file" "$work/levels.out"
  py "$sum" "
ref = float('$ref') if '$ref' else float('nan')
lv = j.get('levels', [])
coarse = ' '.join('%d' % l['iterations'] for l in lv) or '-'
secs = sum(l['seconds'] for l in lv)
print('%-8s %6s %7s %6d  %-18s %8.1f %8.1f %16.10g %10.2e %5s' % ('$name', '$levels', '$tol',
      j['iterations'], coarse, j['seconds'], secs, j['energy'],
      abs(j['energy'] - ref) / abs(ref), j['converged']))"
}

for name in demo32 demo64 calm64; do
  f="$work/$name.mtv"
  ref=""
  if [ "${MTV_BENCH_SKIP_REFERENCE:-0}" != 1 ]; then
    "$prog" --quiet --threads "$threads" --method adaptive --levels 0 --tol 1e-6 \
      --summary "$work/ref.json" "$f" "$work/ref.out"
    ref=$(py "$work/ref.json" "print(repr(j['energy']))")
  fi
  echo "== $name: plain ms per iteration: $(plain_ms "$f") (this size)"
  echo "   reference energy (adaptive, 1e-6): ${ref:-skipped}"
  printf '%-8s %6s %7s %6s  %-18s %8s %8s %16s %10s %5s\n' problem levels tol fine \
    'coarse (coarsest..)' seconds coarse_s energy 'rel.diff' conv
  for tol in 1e-4 1e-3; do
    for levels in 0 1 2 3 4; do row "$name" "$f" "$levels" "$tol" "$ref"; done
  done
done
# The plain method's time per iteration on the coarser images of the
# demo (the coarser levels' sizes): the cost of their iterations.
if [ ! -f "$work/demo16.mtv" ]; then
  octave-cli --no-history --eval "
    addpath ('$build/mex', 'bench', 'toolbox');
    for n = [8 16]
      d = demo_sphere ([], 'size', n, 'maxiter', 0, 'pictures', false, 'verbose', false);
      M = sphere_manifold (2);
      start_problem (sprintf ('$work/demo%d.mtv', n), [n n], M, data_cost (M, reshape (d.noisy, 3, [])), ...
                     0.8, 1000000, 'method', 'plain', 'gradient', 'cell');
    end" >/dev/null
fi
for n in 8 16 32 64; do echo "plain ms per iteration, $n x $n: $(plain_ms "$work/demo$n.mtv")"; done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
