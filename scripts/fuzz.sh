#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzzes every module entry through our own host with libFuzzer, under
# AddressSanitizer, UndefinedBehaviorSanitizer (float-cast-overflow
# included) and LeakSanitizer.  Each target runs a bounded number of inputs,
# starting from its seeds in fuzz/corpus/NAME; any report fails the run and
# leaves the input under build-fuzz/artifacts.
#
# Usage: scripts/fuzz.sh [RUNS_PER_TARGET [TARGET...]]
#   RUNS_PER_TARGET  default 100000
#   TARGET           module names (default: every module that has a target)
# FUZZ_JOBS (default: the number of cores) targets run at the same time.
#
#        scripts/fuzz.sh coverage [CORPUS_ROOT]
#   runs every target once over CORPUS_ROOT/NAME (default: the seeds and
#   build-fuzz/corpus) in a coverage build (build-fuzz-cov) and prints the
#   line and branch coverage of the sources below the host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

if [ "${1:-}" = coverage ]; then
  root="${2:-}"
  cov=build-fuzz-cov
  cmake -S . -B "$cov" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DMTV_FUZZ=ON -DMTV_BUILD_MEX=OFF -DMTV_BUILD_TESTS=OFF -DMTV_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fprofile-instr-generate -fcoverage-mapping" >/dev/null
  cmake --build "$cov" -j "$(nproc)"
  rm -rf "$cov/profiles"
  mkdir -p "$cov/profiles"
  objects=()
  for t in "$cov"/fuzz/fuzz_*; do
    name=$(basename "$t" | sed 's/^fuzz_//')
    dirs=("fuzz/corpus/$name")
    [ -n "$root" ] && dirs=("$root/$name")
    [ -z "$root" ] && [ -d "build-fuzz/corpus/$name" ] && dirs+=("build-fuzz/corpus/$name")
    LLVM_PROFILE_FILE="$cov/profiles/$name.profraw" MTV_FUZZ_SKIP_SPINS=1 \
      "$t" -runs=0 -timeout=60 "${dirs[@]}" >"$cov/profiles/$name.log" 2>&1 || true
    objects+=(-object "$t")
  done
  llvm-profdata merge -sparse "$cov"/profiles/*.profraw -o "$cov/profiles/all.profdata"
  sources=()
  for d in modules support operator solver spectral means files; do [ -d "$d" ] && sources+=("$d"); done
  llvm-cov report "${objects[@]:1}" -instr-profile="$cov/profiles/all.profdata" "${sources[@]}"
  exit 0
fi

runs="${1:-100000}"
shift || true
dir=build-fuzz

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g"
# float-cast-overflow is part of clang's undefined group; name it where the
# compiler knows it, so an older or other compiler still gets it.
if echo 'int main() { return 0; }' | clang++ -x c++ -fsanitize=float-cast-overflow - -o /dev/null 2>/dev/null; then
  flags+=" -fsanitize=float-cast-overflow"
fi

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DMTV_FUZZ=ON -DMTV_BUILD_MEX=OFF -DMTV_BUILD_TESTS=OFF -DMTV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$dir" -j "$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$dir"/fuzz/fuzz_*; do
    [ -x "$t" ] && targets+=("$(basename "$t" | sed 's/^fuzz_//')")
  done
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/artifacts" "$dir/logs"

jobs="${FUZZ_JOBS:-$(nproc)}"
pids=()
names=()
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  # New inputs go to a scratch corpus; the seeds in the repository are only read.
  work="$dir/corpus/$name"
  mkdir -p "$work" "fuzz/corpus/$name"
  "$dir/fuzz/fuzz_$name" -runs="$runs" -max_len=512 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
    "$work" "fuzz/corpus/$name" >"$dir/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/${names[$i]}.log" | grep -o '[0-9]*$' || true)
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$dir/logs/${names[$i]}.log" | grep -o '[0-9]*$' || true)
    cov=$(grep -o 'cov: [0-9]*' "$dir/logs/${names[$i]}.log" | tail -1 || true)
    echo "fuzz ${names[$i]}: ok, ${execs:-?} runs, ${rate:-?}/s, ${cov:-cov: ?}"
  else
    echo "fuzz ${names[$i]}: FAILED (log: $dir/logs/${names[$i]}.log)"
    tail -n 40 "$dir/logs/${names[$i]}.log"
    status=1
  fi
done
exit $status
