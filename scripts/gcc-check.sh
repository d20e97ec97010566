#!/usr/bin/env bash
# Compiles every source of the project (the program, its tests, its benchmarks) with GCC, the
# distribution's compiler, and fails on any error or warning of the project's own code.
# Only the compiler's front end runs on the sources (-fsyntax-only): it reports every error and
# the warnings of -Wall -Wextra that do not need the optimiser, in a fraction of a build's time.
# The precompiled headers are made in full, so that a source whose flags do not match the header
# it shares is caught (-Winvalid-pch).
#   scripts/gcc-check.sh [build-dir] [--except other-build]   (default: build-gcc-check)
#   --except leaves out every object that other-build, a GCC build with -Werror in its flags,
#   compiled already (the test command's package build, for the program's sources).
#   QV_JOBS=N limits parallel jobs (default: all cores).
set -euo pipefail
if [ "${1:-}" = --compile ] || [ "${1:-}" = --link ]; then
    # The compiler and linker launchers of the check's build: a precompiled header is made as it
    # is (unless the other build made it); any other compile only checks its source and leaves an empty object for the build tool,
    # and a link (of a program or module some source waits for) leaves an empty file.
    mode="$1"
    shift
    header=
    out=
    prev=
    for arg in "$@"; do
        [ "$arg" = c++-header ] && header=1
        [ "$prev" = -o ] && out="$arg"
        prev="$arg"
    done
    [ -n "$out" ] || exec "$@"
    # An object or a library's own precompiled header the other build (--except) compiled
    # already, with warnings as errors: only that library's objects, passed over too, read such a
    # header (an object of this check that did would find it empty and fail on -Winvalid-pch).
    # The header every library shares (qv_pch) is made: the tests' stand-in libraries read it.
    if [ -n "${QV_GCC_CHECK_EXCEPT:-}" ] && [ -f "$QV_GCC_CHECK_EXCEPT/$out" ] \
        && { [ -z "$header" ] || [[ "$out" != CMakeFiles/qv_pch.dir/* ]]; }; then
        : >"$out"
        exit 0
    fi
    [ -z "$header" ] || exec "$@"
    [ "$mode" = --link ] || "$@" -fsyntax-only
    : >"$out"
    exit 0
fi
cd "$(dirname "$0")/.."
build="${1:-build-gcc-check}"
except="${3:-}"
if [ "${2:-}" = --except ]; then
    [ -n "$except" ] || { echo "gcc-check: --except needs a build folder"; exit 2; }
    grep -qs 'set(CMAKE_CXX_COMPILER_ID "GNU")' "$except"/CMakeFiles/*/CMakeCXXCompiler.cmake \
        && grep -q '^CMAKE_CXX_FLAGS:[A-Z]*=.*-Werror' "$except/CMakeCache.txt" \
        || { echo "gcc-check: $except is no GCC build with -Werror"; exit 2; }
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-Werror \
    "-DCMAKE_CXX_COMPILER_LAUNCHER=bash;$PWD/scripts/gcc-check.sh;--compile" \
    "-DCMAKE_CXX_LINKER_LAUNCHER=bash;$PWD/scripts/gcc-check.sh;--link" >/dev/null
# Every object file of every target: nothing is linked. The moc code of each target
# (mocs_compilation.cpp) is left out: it is moc's own output around headers that the target's
# sources compile here already, and it was a sixth of the check's time.
mapfile -t objects < <(ninja -C "$build" -t targets all | sed -n 's/: CXX_COMPILER__.*//p' \
    | grep -v '_autogen/mocs_compilation\.cpp\.o$')
if [ -n "$except" ]; then
    # The other build's objects stand at the same places in its folder: the compiler launcher
    # passes over those it holds (also where a program some source waits for needs them).
    QV_GCC_CHECK_EXCEPT="$(cd "$except" && pwd)"
    export QV_GCC_CHECK_EXCEPT
    kept=()
    for object in "${objects[@]}"; do
        [ -f "$except/$object" ] || kept+=("$object")
    done
    echo "gcc-check: $((${#objects[@]} - ${#kept[@]})) objects compiled by $except already"
    objects=("${kept[@]}")
fi
echo "gcc-check: ${#objects[@]} compiler runs"
ninja -C "$build" -k 0 -j "${QV_JOBS:-$(nproc)}" "${objects[@]}" >"$build/gcc-check.log" 2>&1 || {
    grep -E 'error|warning' -A3 "$build/gcc-check.log" | head -n 200
    echo "gcc-check: GCC found errors or warnings (all of them in $build/gcc-check.log)"
    exit 1
}
echo "gcc-check: clean"
