#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The adaptive method to a certificate, piece by piece, in one run: on the
# sphere demo's problems (bench/method_problems.m: 32 x 32 and 64 x 64
# noisy normals over the 162-vertex sphere, lambda 0.8, plain steps and the
# standard start in the file), --method adaptive --tol 1e-4 with
#   relax1       no over-relaxation (--relax 1)
#   defaults     the program's defaults (over-relaxed by 1.7, no levels)
#   levels3      the defaults and coarse-to-fine from three coarser levels
#   single       the defaults with --precision single (tv_solve's default)
# each as wall time (the whole process), the finest level's iterations and
# the coarser levels' (coarsest first), the wall time in plain iterations
# (the plain method's time per iteration on that image measured in the
# same run: (wall of 1200 iterations - wall of 200) / 1000), and the
# energy against an adaptive run to 1e-6 with the defaults (32 x 32 only;
# MTV_BENCH_REFERENCE=0 leaves it out).  Then single against double
# precision on 128 x 128 (bench/program_bench.sh) and the default thread
# count under load (bench/load_bench.sh).  Default threads throughout
# (THREADS to fix them); the load of the machine is printed before and
# after, and the wall times move with it.
#
#   bench/certified_bench.sh [BUILD_DIR] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
threads=()
[ -n "${2:-}" ] && threads=(--threads "$2")
. bench/demo_problems.sh

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.4g\", $* }"; }
py() { python3 -c "import json; j = json.load(open('$1')); $2"; }
# The wall seconds of one run of the program: ARGS...
wall() {
  local t0 t1
  t0=$(now)
  "$prog" --quiet "${threads[@]}" "$@" >/dev/null
  t1=$(now)
  calc "$t1 - $t0"
}
plain_seconds() {  # FILE -> seconds per plain iteration
  local a b
  a=$(wall --iterations 200 --check-every 100000 "$1" "$work/plain.out")
  b=$(wall --iterations 1200 --check-every 100000 "$1" "$work/plain.out")
  calc "($b - $a) / 1000"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes), $(nproc) cores"
for n in 32 64; do
  f="$work/demo$n.mtv"
  ref=""
  if [ "$n" = 32 ] && [ "${MTV_BENCH_REFERENCE:-1}" != 0 ]; then
    wall --method adaptive --tol 1e-6 --iterations 200000 \
      --summary "$work/ref.json" "$f" "$work/ref.out" >/dev/null
    ref=$(py "$work/ref.json" "print(repr(j['energy']))")
  fi
  plain=$(plain_seconds "$f")
  echo "== $n x $n, 162 vertices, lambda 0.8, --tol 1e-4: plain $(calc "$plain * 1000") ms per iteration; reference energy (1e-6): ${ref:--}"
  printf '%-9s %8s %6s %-16s %9s %14s %9s %5s\n' run seconds fine 'coarse levels' plain_its energy rel.diff conv
  while read -r name opts; do
    # shellcheck disable=SC2086
    s=$(wall --method adaptive --tol 1e-4 --iterations 100000 $opts \
          --summary "$work/run.json" "$f" "$work/run.out")
    py "$work/run.json" "
ref = float('$ref') if '$ref' else float('nan')
lv = j.get('levels', [])
coarse = ' '.join('%d' % l['iterations'] for l in lv) or '-'
print('%-9s %8.2f %6d %-16s %9.0f %14.9f %9.1e %5s' % ('$name', $s, j['iterations'], coarse,
      $s / $plain, j['energy'], abs(j['energy'] - ref) / abs(ref), j['converged']))"
  done <<'EOF'
relax1 --relax 1
defaults
levels3 --levels 3
single --precision single
EOF
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== single against double precision, 128 x 128 over 162 vertices"
MTV_BENCH_VERTICES=162 bench/program_bench.sh "$build" "${2:-$(nproc)}"
echo "== the default thread count beside one busy process"
bench/load_bench.sh "$build" 1
