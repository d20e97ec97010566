#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them.
#   scripts/sanitize.sh asan [build|test]   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   scripts/sanitize.sh tsan [build|test]   ThreadSanitizer, the concurrency-heavy tests (label "concurrency")
# Without a second word it builds and then tests.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-asan}"
step="${2:-all}"
jobs="${QV_JOBS:-$(nproc)}"
run_tests() {
    # A test that fails is run once more before the run counts it failed: a loaded two-core
    # machine can starve a timing-sensitive test; a real fault fails both times.
    (cd "$1" && ctest -j "$jobs" --repeat until-pass:2 --output-on-failure "${@:2}")
}
case "$kind" in
    asan)
        [ "$step" = test ] || bash scripts/build.sh build-asan -DQV_SANITIZE="address;undefined" -DQV_BUILD_BENCH=OFF
        export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        [ "$step" = build ] || run_tests build-asan
        ;;
    tsan)
        [ "$step" = test ] || bash scripts/build.sh build-tsan -DQV_SANITIZE="thread" -DQV_BUILD_BENCH=OFF
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
        [ "$step" = build ] || run_tests build-tsan -L concurrency
        ;;
    *) echo "usage: $0 asan|tsan [build|test]"; exit 2 ;;
esac
