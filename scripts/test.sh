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
# The tests run alone, one per core: beside them, even at idle priority, the other checks' compiles
# took the memory and caches the tests' real-time work needs, and a two-core machine took 25
# minutes for tests that take 15 alone.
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
# The package's test (qv_test_package) runs on the release package below (package.sh runs the
# same checks on it, with the second clone's comparison that a sanitizer build leaves out): run on
# this build too it would pack and lint the sanitizer build's far larger binaries, about three
# minutes of a two-core machine, to check nothing more.
bash scripts/sanitize.sh asan test -E '^qv_test_package$' || tests_rc=$?
if [ "$tests_rc" -ne 0 ]; then
    retried
    exit "$tests_rc"
fi
# Then the other checks, in two lanes side by side, so that what one does on a single core (a
# configure step, lintian, the installed program's starts, the fuzz runs, which take their time
# whatever the machine does) leaves the other core to the other lane.
# clang-tidy checks every source of the tree (files found clean in ~/.cache/quorvella-tidy are
# skipped), or only what changed since QV_TIDY_SINCE when that is set.
export QV_TIDY_SINCE="${QV_TIDY_SINCE:-}"
# Each step of a lane says how long it took.
timed() {
    local name="$1" begin=$SECONDS rc=0
    shift
    "$@" || rc=$?
    echo "lanes: $name took $((SECONDS - begin)) s"
    return "$rc"
}
package_lane() {
    # The release build with the distribution's flags (GCC, warnings as errors); its progress goes
    # to a log of its own, the findings here.
    local log=build-package/package.log
    mkdir -p build-package
    if ! CXX=g++ QV_WERROR=1 QV_PACKAGE_CHECKS=0 timed "release build" bash scripts/package.sh \
        >"$log" 2>&1; then
        grep -E 'error|warning' -A3 "$log" | head -n 100
        tail -n 40 "$log"
        echo "package: the release build failed (all of it in $log)"
        return 1
    fi
    grep -E '^(package|annotate|lanes):' "$log"
    # Its checks (a second clone's build, lintian, the installed program's starts: much of it on
    # one core or waiting) beside GCC on the rest: the tests, the benchmarks and what the package
    # does not hold.
    local deb checks_log=build-package/packagecheck.log checks=0
    deb="$(ls -t dist/quorvella_*.deb | head -n1)"
    timed "package checks" bash tests/package/packagecheck.sh "$PWD" build-package "$deb" \
        >"$checks_log" 2>&1 &
    local checks_pid=$!
    timed "GCC check" bash scripts/gcc-check.sh build-gcc-check --except build-package
    wait "$checks_pid" || checks=$?
    cat "$checks_log"
    [ "$checks" -eq 0 ] || { echo "package: the package's checks failed"; return 1; }
}
tidy_lane() {
    timed clang-tidy bash scripts/tidy.sh build-asan ${QV_TIDY_SINCE:+--since "$QV_TIDY_SINCE"}
    # Every reader of outside input, fuzzed briefly.
    timed "fuzz build and runs" bash scripts/fuzz.sh 5
}
echo "== clang-tidy and the fuzz targets, beside the release package and the GCC compile"
lanes=()
logs=()
for lane in package_lane tidy_lane; do
    log="$(mktemp "${TMPDIR:-/tmp}/qv-test-$lane-XXXXXX.log")"
    # In a session of its own, so that a lane that fails ends everything it started.
    setsid -w bash -c "set -euo pipefail; $(declare -f timed "$lane"); $lane" >"$log" 2>&1 &
    lanes+=("$!")
    logs+=("$log")
done
trap 'for pid in "${lanes[@]}"; do kill -- -"$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done' EXIT
lanes_rc=0
for i in "${!lanes[@]}"; do
    rc=0
    wait "${lanes[$i]}" || rc=$?
    cat "${logs[$i]}"
    rm -f "${logs[$i]}"
    [ "$rc" -eq 0 ] || lanes_rc=$rc
done
trap - EXIT
if [ "$lanes_rc" -ne 0 ]; then
    echo "clang-tidy, the release package, the GCC compile or the fuzz targets failed (exit $lanes_rc)"
    exit "$lanes_rc"
fi
retried
