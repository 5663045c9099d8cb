#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Time per iteration of mtv-solve against its physical bound, and against
# trovask on one core, with the state held in double and in single
# precision.
#
#   bench/program_bench.sh [BUILD_DIR] [THREADS...]     (default: build; 1 2 4 8 all)
#
# The problems: 128 x 128 noisy unit normals over the 162- and 642-vertex
# spheres (bench/program_problem.m; MTV_BENCH_VERTICES="162" for one of
# them).  For each thread count T and --precision P (MTV_BENCH_PRECISIONS,
# default "double single"):
#   ms/iter   (wall time of --iterations 20 minus that of --iterations 0) / 20,
#             default progress settings, the median of 5 pairs of runs;
#   bound     the least traffic of one iteration (every state array read
#             and written once, s read once: 8 bytes an element in double,
#             4 in single) at the bandwidth of a triad on T threads
#             measured in the same run (bench/triad.cpp);
#   ratio     ms/iter / bound;
#   speedup   trovask's time per iteration on one core (a 5-iteration call
#             minus a 0-iteration call, over 5) / ms/iter;
#   peak_MB   the largest resident memory of a 20-iteration run;
#   x_double  ms/iter and peak_MB over those of double at the same T.
# The load of the machine is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
shift || true
threads=("$@")
[ ${#threads[@]} -eq 0 ] && threads=(1 2 4 8 "$(nproc)")
vertices=(${MTV_BENCH_VERTICES:-162 642})
precisions=(${MTV_BENCH_PRECISIONS:-double single})
prog="$build/bin/mtv-solve"
# Files in memory (/dev/shm) where there is room, so that writing OUTPUT
# does not wait on the disk and the difference of two runs is the iterations.
work="${MTV_BENCH_DIR:-/dev/shm/mtv-bench}"
mkdir -p "$work"
for v in "${vertices[@]}"; do
  level=$([ "$v" = 162 ] && echo 2 || echo 3)
  [ -f "$work/sphere${v}_128x128.mtv" ] ||
    octave-cli --no-history bench/program_problem.m "$build/mex" "$work" 128 128 "$level" >/dev/null
done

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.9f\", $* }"; }
wall() {  # seconds of one run of the program
  local t0 t1
  t0=$(now)
  "$prog" "$@" >/dev/null 2>&1
  t1=$(now)
  calc "$t1 - $t0"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
peak() {  # the largest resident memory of one run, in MB
  /usr/bin/time -f '%M' "$prog" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.0f", $1 / 1024 }'
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for v in "${vertices[@]}"; do
  f="$work/sphere${v}_128x128.mtv"
  # The least traffic per iteration from the file's counts: u, ubar (vecs),
  # w, wbar, g (dmanifold x gradients x 2), p (vecs x 2), q, per pixel, read
  # and written; s read.
  read -r V G <<<"$(python3 -c "
import struct,sys
b=open('$f','rb').read(40)
V,dm,gr,pts=struct.unpack('<4i',b[24:40]); print(V, dm*gr*2)")"
  pixels=16384
  elements=$(calc "$pixels * (2 * (2 * $V + 3 * $G + 2 * $V + 1) + $V)")
  trov=$(octave-cli --no-history --eval "
    addpath('toolbox'); addpath('$build/mex');
    [dims, M, prm, st, s] = read_problem_file('$f');
    a = {st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, dims, M, s, prm.lambda};
    t = zeros(1, 3); z = zeros(1, 3);
    for k = 1:3
      tic; [o{1:7}] = trovask(a{:}, 5, prm.sigma, prm.tau, prm.theta); t(k) = toc;
      tic; [o{1:7}] = trovask(a{:}, 0, prm.sigma, prm.tau, prm.theta); z(k) = toc;
    end
    printf('%.6f\n', (median(t) - median(z)) / 5);" | tail -1)
  echo "== $v vertices, 128 x 128: $(calc "8 * $elements / 1e6" | xargs printf '%.0f') MB least traffic per iteration in double; trovask on one core $(calc "$trov * 1000" | xargs printf '%.1f') ms per iteration"
  printf '%8s %9s %10s %10s %8s %9s %10s %8s %10s\n' threads precision ms/iter bound_ms ratio \
    speedup triad_GB/s peak_MB x_double
  for T in "${threads[@]}"; do
    gbs=$("$build/bench/triad" "$T")
    ms_double=""
    mb_double=""
    for P in "${precisions[@]}"; do
      a=()
      b=()
      for k in 1 2 3 4 5; do
        a+=("$(wall --threads "$T" --precision "$P" --iterations 20 "$f" "$work/out.mtv")")
        b+=("$(wall --threads "$T" --precision "$P" --iterations 0 "$f" "$work/out.mtv")")
      done
      ms=$(calc "($(median "${a[@]}") - $(median "${b[@]}")) / 20 * 1000")
      mb=$(peak --threads "$T" --precision "$P" --iterations 20 "$f" "$work/out.mtv")
      size=$([ "$P" = single ] && echo 4 || echo 8)
      bound=$(calc "$size * $elements / ($gbs * 1e9) * 1000")
      vs="-"
      if [ "$P" = double ]; then
        ms_double=$ms
        mb_double=$mb
      elif [ -n "$ms_double" ]; then
        vs="$(calc "$ms / $ms_double" | xargs printf '%.2f'),$(calc "$mb / $mb_double" | xargs printf '%.2f')"
      fi
      printf '%8s %9s %10.1f %10.1f %8.2f %9.1f %10.1f %8s %10s\n' "$T" "$P" "$ms" "$bound" \
        "$(calc "$ms / $bound")" "$(calc "$trov * 1000 / $ms")" "$gbs" "$mb" "$vs"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
