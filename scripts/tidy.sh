#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with the project's .clang-tidy, in parallel.
# The sources a batch of the build compiles together (its unity units, see qv_compile_in_batches)
# are checked together too: the Qt headers they share are then parsed and matched once for the
# batch, not once per source, which takes the whole tree from about 36 minutes of two cores to a
# third of that. A diagnostic still names the source and line it is about.
# A batch or source whose text and configuration were found clean before is not checked again, so
# only changed files cost time; clean results are kept in ~/.cache/quorvella-tidy (nothing is kept
# in the tree).
#   scripts/tidy.sh [build-dir] [--since <commit>]
# --since checks only the batches and sources holding a file changed since that commit (committed
# or not, and the source of a changed header), or every one when .clang-tidy changed since.
# A commit that is not in the history (a shallow clone) checks every source.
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
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "$db/units.txt" <<'PY'
import json, os, re, sys
entries = json.load(open(sys.argv[1]))
root = os.getcwd() + "/"
out = []
units = []
for e in entries:
    if "_autogen" in e["file"]:
        continue
    cmd = re.sub(r" -Xclang -include-pch -Xclang \S+", "", e["command"])
    cmd = re.sub(r" (-Xclang )?-include (-Xclang )?\S+cmake_pch\.hxx", "", cmd)
    cmd = cmd.replace(" -Winvalid-pch", "")
    if "/Unity/unity_" in e["file"]:
        sources = re.findall(r'^#include "([^"]+)"', open(e["file"]).read(), re.M)
        sources = [f[len(root):] for f in sources if f.startswith(root + "src/")]
        if not sources:
            continue
        # The unit is checked as a whole; each of its sources also gets its command, for an
        # editor's clang-tidy or clangd opening that source alone.
        units.append(" ".join([e["file"]] + sources))
        out.append(dict(e, command=cmd))
        for source in sources:
            out.append(dict(e, file=root + source, command=cmd.replace(e["file"], root + source)))
        continue
    if not e["file"].startswith(root + "src/"):
        continue
    units.append(" ".join([e["file"], e["file"][len(root):]]))
    out.append(dict(e, command=cmd))
# A source compiled for several targets is checked once.
seen = set()
kept = []
for unit in sorted(units, key=lambda u: -len(u.split())):
    sources = unit.split()[1:]
    if len(sources) == 1 and sources[0] in seen:
        continue
    seen.update(sources)
    kept.append(unit)
json.dump(out, open(sys.argv[2], "w"), indent=1)
open(sys.argv[3], "w").write("\n".join(sorted(kept)) + "\n")
PY
mkdir -p "$cache"
confhash=$(sha1sum < .clang-tidy | cut -c1-16)

# Each line: what clang-tidy is given (a unit or a source), then the sources it holds.
mapfile -t units < "$db/units.txt"
scope="all ${#units[@]} units and sources"
declare -A touched=()
selective=
if [ -n "$since" ]; then
    if ! git rev-parse -q --verify "$since^{commit}" >/dev/null; then
        echo "tidy: $since is not in this clone's history; every source is checked"
    else
        mapfile -t changed < <(git diff --name-only "$since" --; git ls-files --others --exclude-standard)
        for f in "${changed[@]}"; do touched[$f]=1; touched[${f%.h}.cpp]=1; done
        if [ -z "${touched[.clang-tidy]:-}" ]; then
            selective=1
            scope="the units and sources changed since $(git rev-parse --short "$since")"
        fi
    fi
fi
# A unit is known clean by the text of its sources, their names and the configuration.
unit_key() {
    local f
    for f in "$@"; do cat "$f"; echo "$f"; done | (cat; echo "$confhash") | sha1sum | cut -c1-40
}
# A source of the tree that the build does not compile is checked on its own, as clang-tidy
# infers its command from its neighbours'.
mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp')
declare -A covered=()
for line in "${units[@]}"; do
    read -r -a parts <<<"$line"
    for f in "${parts[@]:1}"; do covered[$f]=1; done
done
for f in "${files[@]}"; do [ -n "${covered[$f]:-}" ] || units+=("$f $f"); done
todo=()
keys=()
for line in "${units[@]}"; do
    read -r -a parts <<<"$line"
    sources=("${parts[@]:1}")
    if [ -n "$selective" ]; then
        hit=
        for f in "${sources[@]}"; do [ -z "${touched[$f]:-}" ] || hit=1; done
        [ -n "$hit" ] || continue
    fi
    key=$(unit_key "${sources[@]}")
    [ -f "$cache/$key" ] || { todo+=("${parts[0]}"); keys+=("$key"); }
done
echo "tidy: ${#todo[@]} of $scope to check (${#files[@]} sources)"
[ ${#todo[@]} -gt 0 ] || exit 0

export build cache
check() {
    out=$(clang-tidy -p "$build/tidy" --quiet "$1" 2>&1) || { echo "$out"; return 1; }
    touch "$cache/$2"
}
export -f check
for i in "${!todo[@]}"; do printf '%s\n%s\n' "${todo[$i]}" "${keys[$i]}"; done \
    | xargs -d '\n' -n 2 -P "${QV_JOBS:-$(nproc)}" bash -c 'check "$@"' _
echo "tidy: clean"
