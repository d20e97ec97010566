#!/usr/bin/env bash
# Formats every tracked C++ source with the project's .clang-format.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  list the files that differ from their formatted form, fail if any
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" = "--check" ]; then
    # One clang-format per batch of files, batches in parallel; each differing file is named in
    # clang-format's own "file:line:col: error: code should be clang-formatted" lines.
    mapfile -t bad < <(printf '%s\0' "${files[@]}" \
        | xargs -0 -P "$(nproc)" -n 40 clang-format --dry-run --Werror 2>&1 \
        | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
    if [ ${#bad[@]} -gt 0 ]; then
        echo "format: these files differ from their formatted form (run scripts/format.sh):"
        printf '  %s\n' "${bad[@]}"
        exit 1
    fi
    echo "format: ${#files[@]} files clean"
else
    printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 20 clang-format -i
fi
