#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# mtv-solve across ranks on one machine (Open MPI, --bind-to none: every
# rank's threads may run on any core).
#
#   bench/mpi_bench.sh [BUILD_DIR]
#
# 1. Ranks x threads at a fixed total of 12 (1 x 12, 2 x 6, 4 x 3, 12 x 1) on
#    128 x 128 noisy normals over the 162-vertex sphere: ms per iteration
#    ((--iterations 20) - (--iterations 0)) / 20, median of 5 pairs), the
#    largest peak resident set of a rank against 1.15 x (input / R) + 150 MB,
#    and the halo bytes per iteration.
# 2. Weak scaling: a block of 128 x 32 pixels per rank, 1 thread per rank,
#    R = 1, 2, 4, 8.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
prog="$build/bin/mtv-solve"
# Files in memory (/dev/shm) where there is room, so that writing OUTPUT
# does not wait on the disk and the difference of two runs is the iterations.
work="${MTV_BENCH_DIR:-/dev/shm/mtv-bench}"
mkdir -p "$work"
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mpi=(mpirun --oversubscribe --bind-to none)

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.9f\", $* }"; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
run() {  # R T ITER FILE -> seconds; leaves the summary in $work/summary.json
  local t0 t1
  t0=$(now)
  "${mpi[@]}" -np "$1" "$prog" --quiet --threads "$2" --iterations "$3" \
    --summary "$work/summary.json" "$4" "$work/out.mtv" >/dev/null 2>&1
  t1=$(now)
  calc "$t1 - $t0"
}
per_iteration() {  # R T FILE -> ms per iteration
  local a=() b=()
  for k in 1 2 3 4 5; do
    a+=("$(run "$1" "$2" 20 "$3")")
    b+=("$(run "$1" "$2" 0 "$3")")
  done
  calc "($(median "${a[@]}") - $(median "${b[@]}")) / 20 * 1000"
}
field() { python3 -c "import json; print(json.load(open('$work/summary.json'))['$1'])"; }

f="$work/sphere162_128x128.mtv"
[ -f "$f" ] || octave-cli --no-history bench/program_problem.m "$build/mex" "$work" 128 128 2 >/dev/null
size=$(stat -c %s "$f")
echo "== fixed total of 12 threads, 128 x 128 over 162 vertices ($(calc "$size / 1048576" | xargs printf '%.0f') MiB input)"
printf '%6s %8s %10s %14s %14s %14s\n' ranks threads ms/iter peak_rank_MiB limit_MiB halo_MB/iter
for rt in "1 12" "2 6" "4 3" "12 1"; do
  set -- $rt
  ms=$(per_iteration "$1" "$2" "$f")
  run "$1" "$2" 20 "$f" >/dev/null
  printf '%6s %8s %10.1f %14.1f %14.1f %14.2f\n' "$1" "$2" "$ms" "$(field peak_rss_mib)" \
    "$(calc "1.15 * $size / $1 / 1048576 + 150")" "$(calc "$(field halo_bytes_per_iteration) / 1e6")"
done

echo "== weak scaling: 128 x 32 pixels per rank, 1 thread per rank"
printf '%6s %10s %10s\n' ranks image ms/iter
for R in 1 2 4 8; do
  g="$work/sphere162_128x$((32 * R)).mtv"
  [ -f "$g" ] || octave-cli --no-history bench/program_problem.m "$build/mex" "$work" 128 $((32 * R)) 2 >/dev/null
  printf '%6s %10s %10.1f\n' "$R" "128x$((32 * R))" "$(per_iteration "$R" 1 "$g")"
done
