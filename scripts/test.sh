#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything once with AddressSanitizer/UBSan and runs
# every check on that build: the format check, clang-tidy and every test (CTest); then every
# reader of outside input is fuzzed briefly in a small clang build.
# One build keeps the run inside its time budget on a two-core machine with a cold compiler cache.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
echo "== format"; bash scripts/format.sh --check
echo "== build (AddressSanitizer/UBSan)"; bash scripts/sanitize.sh asan build
echo "== clang-tidy"; bash scripts/tidy.sh build-asan
echo "== tests (AddressSanitizer/UBSan)"; bash scripts/sanitize.sh asan test
echo "== fuzz (every reader of outside input, briefly)"; bash scripts/fuzz.sh 5
