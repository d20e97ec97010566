#!/usr/bin/env bash
# Builds the Debian package of the program (quorvella_<version>_<arch>.deb).
#   scripts/package.sh                  a release build in build-package with the distribution's
#                                       flags, the package in dist/, then the package's checks
#                                       (tests/package/packagecheck.sh)
#   scripts/package.sh BUILD [OUTDIR]   packages the program of an existing build folder as it is
#                                       (the package test uses the test build)
#   QV_WERROR=1 builds the release with warnings as errors (the test command's package build is
#   also its GCC check of the program's sources).
#   QV_PACKAGE_CHECKS=0 leaves the release package's checks to the caller (the test command runs
#   them beside its GCC check).
# Install it with `sudo apt install ./dist/quorvella_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-}"
out="${2:-$PWD/dist}"
# Every time in the package (its files', its members', the Qt resources' in the program) is the
# date of the changelog's latest entry, as dpkg-buildpackage does it: set for the build as well as
# for the packaging, so that two clones, checked out at different times, give the same bytes.
: "${SOURCE_DATE_EPOCH:=$(dpkg-parsechangelog --file resources/desktop/changelog --show-field Timestamp)}"
export SOURCE_DATE_EPOCH
targets="quorvella quorvella-launcher quorvella-share bootwhistle quorvella-read-text quorvella-imaging quorvella-camera-effects quorvella-multimedia Tapglimmer qv_package_files qv_bus_interface_file"
if [ -z "$build" ]; then
    bash scripts/setup.sh
    build=build-package
    QV_TARGETS="$targets" bash scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Release \
        -DQV_DISTRIBUTION_FLAGS=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF \
        "-DCMAKE_CXX_FLAGS=${QV_WERROR:+-Werror}"
else
    # The compiler cache's settings of scripts/build.sh, so that another clone's build of the same
    # sources reuses the objects.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
    cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" $(for t in $targets; do echo --target "$t"; done)
fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb="$(ls -t "$out"/quorvella_*.deb | head -n1)"
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB)"
if [ -z "${1:-}" ] && [ "${QV_PACKAGE_CHECKS:-1}" != 0 ]; then
    bash tests/package/packagecheck.sh "$PWD" "$build" "$deb"
fi
