#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) into fuzz-build/ and runs each for a bounded
# time. Fails on any crash, failed check, leak, timeout, out-of-memory or
# sanitizer report, and prints the executions per target.
#
#   scripts/fuzz.sh [TARGET...]        default: every target
#
# Environment: FUZZ_SECONDS (per target, default 60), FUZZ_PARALLEL (1: run
# the targets at the same time, the default; 0: one after another),
# FUZZ_MAX_LEN (default 65536: long enough for nesting, repetition and
# sizes to blow up work or memory; the limits below are what such an input
# must stay within).
#
# New inputs are kept in fuzz-build/corpus/TARGET between runs; seeds are
# regenerated into fuzz-build/seeds/ from the shared corpus of pages. A
# crashing input is written to fuzz-build/artifacts/; replay it with
#   fuzz-build/fuzz/TARGET fuzz-build/artifacts/TARGET-crash-...
# and shrink it with -minimize_crash=1 -runs=100000.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/fuzz-build"
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
max_len=${FUZZ_MAX_LEN:-65536}
jobs=$(nproc 2>/dev/null || echo 2)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_convert fuzz_stream fuzz_split fuzz_selector fuzz_entities)
fi

for tool in clang clang++ cmake python3; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool not found on PATH" >&2; exit 1; }
done

echo "== building fuzz targets with clang into fuzz-build/"
CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBRIVEL_FUZZ=ON -DBRIVEL_ADDON=OFF -DBRIVEL_TESTS=OFF >/dev/null
cmake --build "$out" --parallel "$jobs" --target "${targets[@]}" >/dev/null

rm -rf "$out/seeds"
python3 fuzz/make_seeds.py "$out/seeds" "$root/../shared/corpus/pages"
mkdir -p "$out/artifacts" "$out/logs"

dict_for() {
  case "$1" in
    fuzz_convert | fuzz_stream) echo "-dict=$root/fuzz/html.dict" ;;
    fuzz_selector) echo "-dict=$root/fuzz/selector.dict" ;;
  esac
}

run_target() {
  local target=$1
  mkdir -p "$out/corpus/$target"
  # The first folder receives new inputs; the seeds are read only.
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$out/fuzz/$target" "$out/corpus/$target" "$out/seeds/$target" $(dict_for "$target") \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=10 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
    >"$out/logs/$target.log" 2>&1
}

echo "== fuzzing ${#targets[@]} targets for ${seconds} s each"
declare -A status
if [ "$parallel" = 1 ]; then
  declare -A pids
  for target in "${targets[@]}"; do
    run_target "$target" &
    pids[$target]=$!
  done
  for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then status[$target]=0; else status[$target]=$?; fi
  done
else
  for target in "${targets[@]}"; do
    if run_target "$target"; then status[$target]=0; else status[$target]=$?; fi
  done
fi

failed=0
for target in "${targets[@]}"; do
  log="$out/logs/$target.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "${status[$target]}" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|brivel fuzz check failed' "$log"; then
    failed=1
    echo "!! $target failed (exit ${status[$target]}); last lines of $log:"
    tail -n 40 "$log" | sed 's/^/   /'
  else
    printf '   %-14s %12s executions\n' "$target" "${runs:-?}"
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: failures found; crashing inputs are in fuzz-build/artifacts/" >&2
  exit 1
fi
echo "fuzz: no failures"
