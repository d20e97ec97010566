#!/usr/bin/env bash
# Builds the tests with sanitizers and runs them.
#   scripts/sanitize.sh asan [build|test]   AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   scripts/sanitize.sh tsan [build|test]   ThreadSanitizer, the concurrency-heavy tests (label "concurrency")
# Without a second word it builds and then tests.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-asan}"
step="${2:-all}"
# What follows the step goes to CTest (e.g. -E <regex> to leave tests out).
shift 2 2>/dev/null || shift $#
jobs="${QV_JOBS:-$(nproc)}"
# One test per core: the tests that record or scroll in real time starve when more run at
# once (a recording's frames out of step with its clicks, a scrolled page that does not move).
test_jobs="${QV_TEST_JOBS:-$jobs}"
run_tests() {
    # CTest starts the longest tests first: from the durations it measured in this build folder,
    # or on a fresh build from the costs the long tests declare (QV_TEST_COSTS).
    # A test that fails is run once more before the run counts it failed, and the run names it
    # in retried-tests.txt, which the test command prints at its end: a test that passes only on
    # its second try is a fault to find, not a pass to forget.
    local dir="$1" rc=0
    shift
    rm -f "$dir/retried-tests.txt" "$dir/Testing/Temporary/LastTestsFailed.log"
    (cd "$dir" && ctest -j "$test_jobs" --output-on-failure "$@") || rc=$?
    local failed="$dir/Testing/Temporary/LastTestsFailed.log"
    if [ "$rc" -ne 0 ] && [ -s "$failed" ]; then
        cut -d: -f2- "$failed" >"$dir/retried-tests.txt"
        echo "== $(wc -l <"$dir/retried-tests.txt") test(s) failed; each runs once more:"
        sed 's/^/   /' "$dir/retried-tests.txt"
        rc=0
        (cd "$dir" && ctest -j "$test_jobs" --rerun-failed --output-on-failure "$@") || rc=$?
    else
        : >"$dir/retried-tests.txt"
    fi
    return "$rc"
}
case "$kind" in
    asan)
        # clang compiles the instrumented program in less than half of gcc's time.
        compiler=()
        if command -v clang++ >/dev/null; then compiler=(-DCMAKE_CXX_COMPILER=clang++); fi
        [ "$step" = test ] || bash scripts/build.sh build-asan -DQV_SANITIZE="address;undefined" -DQV_BUILD_BENCH=OFF "${compiler[@]}"
        # A freed block stays poisoned until 32 MB of later frees push it out (the default, 256 MB,
        # makes the tests that allocate much touch fresh pages all the time: twice the processor
        # time for some); a use after free within a test is still caught.
        # Leaks are checked as each process ends: the program sits in the tray for weeks. The
        # suppressions name only what other libraries keep once per process or leak out of the
        # program's reach, each with its reason; a leak of the program's own fails its test.
        # Allocations are unwound by frame pointers, which the program's code keeps: the slow
        # unwinder, which also sees through Qt's and libwayland's frames, costs up to twice the
        # processor time. The Wayland tests, whose suppressions name such frames, use it
        # (cmake/QvHelpers.cmake); every process makes QtDBus's thread before it uses the bus,
        # kept from the leak check (platform/foundation/leakcheck.h).
        # The runtime's __tls_get_addr hook (clang 14's) takes a dynamic TLS block that happens to
        # start 16 bytes into a page for an old glibc's header, reads a wrong range from the words
        # before it, and the leak check then dies scanning that range ("Tracer caught signal
        # 11"), now and then, after a test that passed: dynamic TLS is left unwatched.
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:quarantine_size_mb=32:fast_unwind_on_malloc=1:malloc_context_size=10:intercept_tls_get_addr=0"
        export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        [ "$step" = build ] || run_tests build-asan "$@"
        ;;
    tsan)
        [ "$step" = test ] || bash scripts/build.sh build-tsan -DQV_SANITIZE="thread" -DQV_BUILD_BENCH=OFF
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
        [ "$step" = build ] || run_tests build-tsan -L concurrency "$@"
        ;;
    *) echo "usage: $0 asan|tsan [build|test]"; exit 2 ;;
esac
