#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 20]
# Without clang it says so and does nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
if ! command -v clang++ >/dev/null; then
    echo "fuzz: clang++ is not installed; the fuzz targets need it"
    exit 0
fi
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "${QV_JOBS:-$(nproc)}" --target qv_fuzz_manifest qv_fuzz_journal qv_fuzz_chunk
for target in manifest journal chunk; do
    corpus="build-fuzz/corpus-$target"
    mkdir -p "$corpus"
    cp -n fuzz/seeds/$target/* "$corpus"/ 2>/dev/null || true
    echo "== fuzz $target (${seconds} s)"
    "build-fuzz/fuzz/qv_fuzz_$target" -max_total_time="$seconds" -max_len=4096 "$corpus"
done
