#!/bin/sh
# tv_denoise on the large inputs, each call in its own Octave process
# (bench/large_run.m): the 256 x 256 photograph crop and the photograph
# scaled up to 1024 x 1024, with double and single precision in the
# lifting, and a finer lifting (42 vertices) in both at 1024 x 1024.
#   bench/large_bench.sh [BUILD_DIR [THREADS [RUNS...]]]
# A RUN is INPUT:LAMBDA[:NAME=VALUE...] (default: the list below).  Prints
# every run's lines and closes with a Markdown table: error, seconds of
# the call and of the lifting and the refinement, iterations, peaks of the
# program (its summary's peak_rss_mib) and of Octave (its VmHWM), their
# sum, /usr/bin/time's %M (the larger of the two: the kernel counts the
# program among Octave's children) and the load.

# SPDX-License-Identifier: GPL-3.0-or-later

set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
threads=${2:-8}
[ $# -ge 2 ] && shift 2 || shift $#
runs=${*:-"photo256:0.65 astro1024:0.6 astro1024:0.6:precision=single astro1024:0.6:level=1 astro1024:0.6:level=1:precision=single"}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "large_bench: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, $threads threads"
rows=""
for run in $runs; do
  input=$(echo "$run" | cut -d: -f1)
  lambda=$(echo "$run" | cut -d: -f2)
  options=$(echo "$run" | cut -d: -f3- -s | tr ':' ' ')
  before=$(cut -d' ' -f1-3 /proc/loadavg)
  # shellcheck disable=SC2086
  /usr/bin/time -o "$out/time" -f '%M' octave-cli --no-history "$here/large_run.m" "$build/mex" \
    "$input" "$lambda" "$threads" $options > "$out/run" 2>&1 || { cat "$out/run"; exit 1; }
  after=$(cut -d' ' -f1-3 /proc/loadavg)
  grep -v '^large_run: ' "$out/run"
  time_mib=$(awk '{ printf "%.0f", $1 / 1024 }' "$out/time")
  rows="$rows$(grep '^large_run: ' "$out/run" | awk -v opts="$options" -v tm="$time_mib" -v load="$before / $after" '
    { printf "| %s | %s | %s | %s | %s | %s | %s | %s + %s | %s | %s | %d | %s | %s |\n",
             $2, $3, (opts == "" ? "defaults" : opts), $5, $6, $7, $8, $9, $10, $14, $16,
             $14 + $16, tm, load }')
"
done
echo
echo "| input | lambda | options | error (rad) | seconds | lifting s | refinement s | iterations | program MiB | Octave MiB | sum MiB | time %M MiB | load before / after |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s' "$rows"
