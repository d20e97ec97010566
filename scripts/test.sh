#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything once with AddressSanitizer/UBSan and runs
# every check on that build: the format check, clang-tidy and every test (CTest); every source
# and test is compiled by GCC as well (its front end: scripts/gcc-check.sh); the Debian package is
# built as scripts/package.sh builds it and checked, a second clone's package among its checks;
# then every reader of outside input is fuzzed briefly in a small clang build.
# One test build keeps the run inside its time budget on a two-core machine with a cold compiler
# cache.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== format"; bash scripts/format.sh --check
echo "== architecture"; bash scripts/architecture.sh
echo "== build (AddressSanitizer/UBSan)"; bash scripts/sanitize.sh asan build
# The tests wait on real time for about a third of theirs (windows, recordings, the stand-in
# service), so clang-tidy, the GCC compile, the fuzz targets' own build and the package run beside
# them at idle priority: they get the processors only when no test wants them, and a test is never
# kept waiting.
echo "== clang-tidy, the GCC compile, the fuzz build and the package (beside the tests, at idle priority)"
side_log="$(mktemp "${TMPDIR:-/tmp}/qv-test-side-XXXXXX.log")"
# clang-tidy checks every source of the tree (files found clean in ~/.cache/quorvella-tidy are
# skipped), or only what changed since QV_TIDY_SINCE when that is set.
export QV_TIDY_SINCE="${QV_TIDY_SINCE:-}"
side_checks() {
    bash scripts/tidy.sh build-asan ${QV_TIDY_SINCE:+--since "$QV_TIDY_SINCE"}
    # The release build with the distribution's flags (GCC, warnings as errors), packaged and
    # checked; its build's progress goes to a log of its own, the checks' findings here.
    local log=build-package/package.log
    mkdir -p build-package
    if ! CXX=g++ QV_WERROR=1 bash scripts/package.sh >"$log" 2>&1; then
        grep -E 'error|warning' -A3 "$log" | head -n 100
        tail -n 40 "$log"
        echo "package: the package's build or checks failed (all of it in $log)"
        return 1
    fi
    grep -E '^(package|annotate):' "$log"
    # GCC on the rest: the tests, the benchmarks and what the package does not hold.
    bash scripts/gcc-check.sh build-gcc-check --except build-package
    bash scripts/fuzz.sh --build-only
}
# In a session of its own, so that a failed test run ends it with everything it started.
setsid -w chrt --idle 0 bash -c "set -euo pipefail; $(declare -f side_checks); side_checks" \
    >"$side_log" 2>&1 &
side=$!
trap 'kill -- -"$side" 2>/dev/null || kill "$side" 2>/dev/null || true' EXIT
# The run's last lines name every test that failed once, even when its second try passed.
retried() {
    if [ -s build-asan/retried-tests.txt ]; then
        echo "== tests retried after a failure (each a fault to find):"
        sed 's/^/   /' build-asan/retried-tests.txt
    else
        echo "== tests retried after a failure: none"
    fi
}
echo "== tests (AddressSanitizer/UBSan)"
tests_rc=0
# The package's test (qv_test_package) runs on the release package beside the tests (package.sh
# above runs the same checks on it, with the second clone's comparison that a sanitizer build
# leaves out): run on this build too it would pack and lint the sanitizer build's far larger
# binaries, about six minutes of a two-core machine, to check nothing more.
bash scripts/sanitize.sh asan test -E '^qv_test_package$' || tests_rc=$?
if [ "$tests_rc" -ne 0 ]; then
    retried
    exit "$tests_rc"
fi
echo "== clang-tidy, the GCC compile, the fuzz build and the package: waiting for them to end"
side_rc=0
wait "$side" || side_rc=$?
trap - EXIT
cat "$side_log"
rm -f "$side_log"
if [ "$side_rc" -ne 0 ]; then
    echo "clang-tidy, the GCC compile, the fuzz build or the package failed (exit $side_rc)"
    exit "$side_rc"
fi
echo "== fuzz (every reader of outside input, briefly)"; bash scripts/fuzz.sh 5
retried
