#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 20] [target...]   (default: every target)
#   scripts/fuzz.sh --build-only [target...]                      (builds and runs nothing)
#   QV_FUZZ_RUNS=N runs each target N inputs instead of for a time.
# Each target starts from its seeds in fuzz/seeds/<target>/ and grows a corpus in
# build-fuzz/corpus-<target>/; an input that fails is written to build-fuzz/ and the script
# fails. Without clang it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=
if [ "${1:-}" = --build-only ]; then
    build_only=1
    shift
    seconds=0
else
    seconds="${1:-20}"
    shift || true
fi
if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed; the fuzz targets need it"
    exit 0
fi
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for source in fuzz/*_fuzz.cpp; do
        name="$(basename "$source" _fuzz.cpp)"
        targets+=("$name")
    done
fi
# The same compiler cache settings as scripts/build.sh.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
build_targets=()
for target in "${targets[@]}"; do build_targets+=(--target "qv_fuzz_$target"); done
cmake --build build-fuzz -j "${QV_JOBS:-$(nproc)}" "${build_targets[@]}"
[ -z "$build_only" ] || exit 0
limit=(-max_total_time="$seconds")
if [ -n "${QV_FUZZ_RUNS:-}" ]; then limit=(-runs="$QV_FUZZ_RUNS"); fi
# A smaller quarantine than the default keeps the targets from touching fresh pages all the time.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export QT_QPA_PLATFORM=offscreen
# The targets run side by side, one per core: each runs for its time whatever the machine does,
# so one after another they would leave every core but one idle. Each one's output goes to its
# own log, shown when it ends.
fuzz_one() {
    local target="$1" corpus="build-fuzz/corpus-$1" log="build-fuzz/$1.log" rc=0
    mkdir -p "$corpus"
    cp -n fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true
    "build-fuzz/fuzz/qv_fuzz_$target" "${limit[@]}" -max_len=8192 -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/$target-" "$corpus" >"$log" 2>&1 || rc=$?
    {
        echo "== fuzz $target (${QV_FUZZ_RUNS:+${QV_FUZZ_RUNS} runs}${QV_FUZZ_RUNS:-${seconds} s})"
        cat "$log"
        [ "$rc" -eq 0 ] || echo "fuzz: $target failed (exit $rc)"
    } | flock build-fuzz/.output cat
    return "$rc"
}
export -f fuzz_one
export seconds QV_FUZZ_RUNS="${QV_FUZZ_RUNS:-}"
export QV_FUZZ_LIMIT="${limit[*]}"
printf '%s\n' "${targets[@]}" \
    | xargs -d '\n' -n 1 -P "${QV_JOBS:-$(nproc)}" bash -c 'limit=($QV_FUZZ_LIMIT); fuzz_one "$1"' _
