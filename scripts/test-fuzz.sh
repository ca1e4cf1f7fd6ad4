#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (build-fuzz) and runs each for a bounded
# time from its checked-in seed corpus; a crash, a failed check, a leak or an input that runs
# longer than 20 s fails. New inputs found go to build-fuzz/corpus/NAME, failing ones to
# build-fuzz/artifacts/. Prints each target's runs and runs per second.
# Usage: scripts/test-fuzz.sh [NAME...]   (TARVEX_FUZZ_SECONDS=60 per target by default)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${TARVEX_FUZZ_SECONDS:-60}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVEX_FUZZ=ON -DBUILD_TESTING=OFF -DTARVEX_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz --parallel 2 --target fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
  for d in tests/fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1"
failed=()
mkdir -p build-fuzz/artifacts
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  log="build-fuzz/$t.log"
  # The first folder collects what this run finds; the seeds are only read.
  if build-fuzz/fuzz/"$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build-fuzz/artifacts/$t-" "build-fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    echo "$t: ${runs:-?} runs in ${seconds} s, ${rate:-?} per second"
  else
    echo "$t: FAILED (log $log)" >&2
    grep -E -A30 'ERROR: libFuzzer|ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error|check failed|did not end' "$log" | head -60 >&2 || tail -40 "$log" >&2
    failed+=("$t")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
