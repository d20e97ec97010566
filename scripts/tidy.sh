#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with the project's .clang-tidy, in parallel.
# A file whose text and configuration were found clean before is not checked again, so only
# changed files cost time. Clean results are kept in ~/.cache/quorvella-tidy, and the ones
# recorded with --record in scripts/tidy-clean.txt (committed, so a fresh clone on a fresh
# machine checks only what changed since the last record).
#   scripts/tidy.sh [build-dir] [--record]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
record="${2:-}"
recorded=scripts/tidy-clean.txt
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
declare -A known=()
if [ -f "$recorded" ]; then
    while read -r k; do known[$k]=1; done < "$recorded"
fi
todo=()
keys=()
for f in "${files[@]}"; do
    key=$( (cat "$f"; echo "$confhash"; echo "$f") | sha1sum | cut -c1-40)
    keys+=("$key")
    [ -n "${known[$key]:-}" ] || [ -f "$cache/$key" ] || todo+=("$f")
done
write_record() {
    [ "$record" = "--record" ] || return 0
    printf '%s\n' "${keys[@]}" | sort > "$recorded"
    echo "tidy: recorded ${#keys[@]} clean files in $recorded"
}
echo "tidy: ${#todo[@]} of ${#files[@]} files to check"
[ ${#todo[@]} -gt 0 ] || { write_record; exit 0; }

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
write_record
