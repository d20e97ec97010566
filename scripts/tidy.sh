#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with the project's .clang-tidy, in parallel.
# A file whose text and configuration were found clean before is not checked again, so only
# changed files cost time; clean results are kept in ~/.cache/quorvella-tidy (nothing is kept in
# the tree).
#   scripts/tidy.sh [build-dir] [--since <commit>]
# --since checks only the sources changed since that commit (committed or not, and the source
# of a changed header), or every source when .clang-tidy changed since: with a cold cache that
# keeps the check to the recent changes (every one of them was checked before it landed) instead
# of the whole tree. A commit that is not in the history (a shallow clone) checks every source.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
since=
if [ "${2:-}" = --since ]; then since="${3:?tidy: --since needs a commit}"; fi
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json"; exit 1; }
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvella-tidy"
# clang-tidy reads no precompiled header of the build: give it the compile commands without them,
# and only for the program's own sources.
db="$build/tidy"
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
out = []
for e in entries:
    if "/src/" not in e["file"] or "_autogen" in e["file"]:
        continue
    cmd = re.sub(r" -Xclang -include-pch -Xclang \S+", "", e["command"])
    cmd = re.sub(r" (-Xclang )?-include (-Xclang )?\S+cmake_pch\.hxx", "", cmd)
    cmd = cmd.replace(" -Winvalid-pch", "")
    # A unity unit compiles several sources at once: each of them gets the unit's command.
    if "/Unity/unity_" in e["file"]:
        for source in re.findall(r'^#include "([^"]+)"', open(e["file"]).read(), re.M):
            out.append(dict(e, file=source, command=cmd.replace(e["file"], source)))
        continue
    out.append(dict(e, command=cmd))
json.dump(out, open(sys.argv[2], "w"), indent=1)
PY
mkdir -p "$cache"
confhash=$(sha1sum < .clang-tidy | cut -c1-16)

mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp')
scope="all ${#files[@]} sources"
if [ -n "$since" ]; then
    if ! git rev-parse -q --verify "$since^{commit}" >/dev/null; then
        echo "tidy: $since is not in this clone's history; every source is checked"
    else
        mapfile -t changed < <(git diff --name-only "$since" --; git ls-files --others --exclude-standard)
        declare -A touched=()
        for f in "${changed[@]}"; do touched[$f]=1; touched[${f%.h}.cpp]=1; done
        if [ -z "${touched[.clang-tidy]:-}" ]; then
            recent=()
            for f in "${files[@]}"; do [ -z "${touched[$f]:-}" ] || recent+=("$f"); done
            files=("${recent[@]}")
            scope="${#files[@]} sources changed since $(git rev-parse --short "$since")"
        fi
    fi
fi
todo=()
for f in "${files[@]}"; do
    key=$( (cat "$f"; echo "$confhash"; echo "$f") | sha1sum | cut -c1-40)
    [ -f "$cache/$key" ] || todo+=("$f")
done
echo "tidy: ${#todo[@]} of $scope to check"
[ ${#todo[@]} -gt 0 ] || exit 0

export build cache confhash
check() {
    f="$1"
    out=$(clang-tidy -p "$build/tidy" --quiet "$f" 2>&1) || { echo "$out"; return 1; }
    key=$( (cat "$f"; echo "$confhash"; echo "$f") | sha1sum | cut -c1-40)
    touch "$cache/$key"
}
export -f check
printf '%s\n' "${todo[@]}" | xargs -P "${QV_JOBS:-$(nproc)}" -I{} bash -c 'check "$@"' _ {}
echo "tidy: clean"
