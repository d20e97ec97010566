#!/usr/bin/env bash
# Configures and builds the project.
#   scripts/build.sh [build-dir] [extra cmake arguments...]
#   QV_JOBS=N limits parallel jobs (default: all cores).
#   QV_TARGETS="a b" builds only those targets (default: everything).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
# Lets ccache share results between clones and work trees of the project.
export CCACHE_BASEDIR="$PWD"
# Debug info names the build folder; leave it out of the hash so work trees share results.
export CCACHE_NOHASHDIR=1
# Without these ccache refuses every file compiled with a precompiled header.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Every time the build writes into its files (the Qt resources' file times) is the date of the
# changelog's latest entry, as dpkg-buildpackage sets it, not the checkout's: two clones build
# the same bytes.
: "${SOURCE_DATE_EPOCH:=$(dpkg-parsechangelog --file resources/desktop/changelog --show-field Timestamp)}"
export SOURCE_DATE_EPOCH
shift || true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
for target in ${QV_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" "${targets[@]}"
