#!/usr/bin/env bash
# Runs the README's test command the way a slow CI machine does, so its time and result can be
# checked before work is handed in: a fresh clone of a commit (default: this checkout's HEAD),
# pinned to two cores, with an empty compiler cache and no clang-tidy results kept from earlier
# runs. Prints each step as it starts, then the wall time and the result; the whole output goes
# to a log beside the clone.
#   scripts/ci-slow.sh [commit]
#   QV_CORES=2,3   the cores to pin the run to (default 0,1)
#   QV_KEEP=1      keep the clone, its build and its caches afterwards (several GB)
# Exits with the test command's status.
set -euo pipefail
repo="$(cd "$(dirname "$0")/.." && pwd)"
commit="$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")"
cores="${QV_CORES:-0,1}"
work="$(mktemp -d "${TMPDIR:-/tmp}/qv-ci-slow-XXXXXX")"
log="$work.log"

cleanup() {
    if [ -z "${QV_KEEP:-}" ]; then
        rm -rf "$work"
    fi
}
trap cleanup EXIT

echo "ci-slow: $commit on cores $cores, in $work (log: $log)"
git clone --quiet --no-local --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout --quiet --detach "$commit"
mkdir -p "$work/ccache" "$work/cache"

start=$SECONDS
elapsed() { printf '%d:%02d:%02d' $(((SECONDS - start) / 3600)) $(((SECONDS - start) / 60 % 60)) \
    $(((SECONDS - start) % 60)); }
set +e
(
    cd "$work/src"
    # Nothing of this machine's own settings: all the pinned cores, a compiler cache and a
    # clang-tidy record that start empty, as on a new machine.
    unset QV_JOBS QV_TARGETS CCACHE_DISABLE CCACHE_RECACHE
    export CCACHE_DIR="$work/ccache" XDG_CACHE_HOME="$work/cache"
    exec taskset -c "$cores" bash scripts/test.sh
) 2>&1 | while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    case "$line" in "== "*) echo "ci-slow: [$(elapsed)] ${line#== }" ;; esac
done
rc=${PIPESTATUS[0]}
set -e

echo "ci-slow: wall time $(elapsed) ($((SECONDS - start)) s) on cores $cores"
grep -E "tests passed|tests failed out of|^The following tests|^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|Not Run|Skipped|Subprocess aborted|SEGFAULT)\)" "$log" \
    | sed 's/^/ci-slow: /' || true
if [ "$rc" -eq 0 ]; then
    echo "ci-slow: PASSED (the README's test command, rc 0)"
else
    echo "ci-slow: FAILED (rc $rc); the last lines of $log:"
    tail -n 30 "$log"
fi
exit "$rc"
