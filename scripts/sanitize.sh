#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them.
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every unit/widget/service test
#   scripts/sanitize.sh tsan   ThreadSanitizer, the concurrency-heavy tests (label "concurrency")
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-asan}"
case "$kind" in
    asan)
        bash scripts/build.sh build-asan -DQV_SANITIZE="address;undefined" -DQV_BUILD_BENCH=OFF
        export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        (cd build-asan && ctest -j "${QV_JOBS:-$(nproc)}" --repeat until-pass:2 -L 'unit|widget|service' --output-on-failure)
        ;;
    tsan)
        bash scripts/build.sh build-tsan -DQV_SANITIZE="thread" -DQV_BUILD_BENCH=OFF
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
        (cd build-tsan && ctest -j "${QV_JOBS:-$(nproc)}" --repeat until-pass:2 -L concurrency --output-on-failure)
        ;;
    *) echo "usage: $0 asan|tsan"; exit 2 ;;
esac
