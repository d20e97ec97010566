#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every check:
# the format check, the tests (CTest), clang-tidy and the AddressSanitizer/UBSan run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== format"; bash scripts/format.sh --check
echo "== build";  bash scripts/build.sh build
echo "== tests"
(cd build && ctest -j "$(nproc)" --output-on-failure)
echo "== clang-tidy"; bash scripts/tidy.sh build
echo "== sanitizers"; bash scripts/sanitize.sh asan
