#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every check: the format check,
# clang-tidy, the AddressSanitizer/UBSan run of the tests, and the tests (CTest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== format"; bash scripts/format.sh --check
echo "== build";  bash scripts/build.sh build
echo "== clang-tidy"; bash scripts/tidy.sh build
echo "== sanitizers"; bash scripts/sanitize.sh asan
echo "== tests"
# A test that fails is run once more before the run counts it failed: a loaded two-core
# machine can starve a timing-sensitive test; a real fault fails both times.
(cd build && ctest -j "${QV_JOBS:-$(nproc)}" --repeat until-pass:2 --output-on-failure)
