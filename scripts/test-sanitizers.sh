#!/usr/bin/env bash
# Builds the tests with sanitizers in their own build folders and runs them; any report fails.
#   asan: AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer (build-asan), every test;
#   tsan: ThreadSanitizer (build-tsan), the link and virtual-brick tests (ctest labels link, brick:
#         every test in tests/link and tests/brick, new ones included).
# Usage: scripts/test-sanitizers.sh [asan] [tsan]   (both when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."

stages=("$@")
((${#stages[@]})) || stages=(asan tsan)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# Builds only the test programs (and what they start) that the label selects, then runs them.
run_stage() {
  local dir=$1 sanitize=$2 labels=$3
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_WERROR=ON \
    -DTARVEX_SANITIZE="$sanitize" -DTARVEX_TEST_TIMEOUT=300 "${launcher[@]}" >/dev/null
  local select=()
  [ -n "$labels" ] && select=(-L "$labels")
  local tests
  mapfile -t tests < <(ctest --test-dir "$dir" -N "${select[@]}" | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$dir" --parallel 2 --target "${tests[@]}"
  local built=$SECONDS
  ctest --test-dir "$dir" --output-on-failure --parallel 2 "${select[@]}"
  echo "$dir: ${#tests[@]} tests, build $((built - start)) s, run $((SECONDS - built)) s"
}

# A report stops the program with a failing status (leaks are reported at exit).
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests that start programs fork while threads run; the children exec at once.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$PWD/tests/tsan.supp"

for stage in "${stages[@]}"; do
  case $stage in
    asan) run_stage build-asan "address,undefined" "" ;;
    tsan) run_stage build-tsan thread '^(link|brick)$' ;;
    *) echo "unknown stage '$stage': asan or tsan" >&2; exit 2 ;;
  esac
done
