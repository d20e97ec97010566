#!/usr/bin/env bash
# Runs clang-tidy over the program's sources with the project's .clang-tidy, in parallel.
# A file whose text, compile command and configuration were clean before is not checked again
# (the record lives in ~/.cache/quorvella-tidy), so only changed files cost time.
#   scripts/tidy.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json"; exit 1; }
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvella-tidy"
# clang-tidy cannot read g++'s precompiled headers: give it the compile commands without them,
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
    cmd = re.sub(r" -include \S+cmake_pch\.hxx", "", e["command"])
    cmd = cmd.replace(" -Winvalid-pch", "")
    out.append(dict(e, command=cmd))
json.dump(out, open(sys.argv[2], "w"), indent=1)
PY
mkdir -p "$cache"
confhash=$(cat .clang-tidy "$db/compile_commands.json" | sha1sum | cut -c1-16)

mapfile -t files < <(git ls-files --cached --others --exclude-standard 'src/*.cpp')
todo=()
for f in "${files[@]}"; do
    key=$( (cat "$f"; echo "$confhash"; echo "$f") | sha1sum | cut -c1-40)
    [ -f "$cache/$key" ] || todo+=("$f")
done
echo "tidy: ${#todo[@]} of ${#files[@]} files to check"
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
