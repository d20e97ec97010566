#!/usr/bin/env bash
# Checks what docs/architecture.md says of the code's shape, from the sources alone (no build):
#  - no dependency runs up the layers: platform/ at the bottom, then core/, then the subsystems,
#    then app/ (an #include between two folders' libraries, or a library a CMakeLists.txt
#    links), and no two libraries depend on each other, however indirectly;
#  - the layer diagram names every folder of src/;
#  - every fuzz target (fuzz/<name>_fuzz.cpp) has its row in the fuzzing table and its seeds,
#    and every row names a target that exists.
#   scripts/architecture.sh
# Prints what it found wrong and fails; prints one line and succeeds when all holds.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 - <<'PY'
import os
import re
import sys

problems = []

# A library folder: one whose CMakeLists.txt makes a library, module or program.
targets = {}  # CMake target -> folder
folders = set()
for folder, _, files in os.walk("src"):
    if "CMakeLists.txt" not in files:
        continue
    text = open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read()
    made = re.findall(r"\b(?:qv_add_library|qv_add_module|add_executable|add_library)\s*\(\s*([\w.-]+)", text)
    if made:
        folders.add(folder)
        for name in made:
            targets[name] = folder


def library(path):
    folder = os.path.dirname(path)
    while folder and folder not in folders:
        folder = os.path.dirname(folder)
    return folder


def layer(folder):
    top = folder.split("/")[1]
    return {"platform": 0, "core": 1, "app": 3}.get(top, 2)


LAYERS = ["platform/", "core/", "a subsystem", "app/"]

# Includes between libraries.
edges = {}
for folder, _, files in os.walk("src"):
    for name in files:
        if not name.endswith((".cpp", ".h")):
            continue
        path = os.path.join(folder, name)
        source = library(path)
        text = open(path, encoding="utf-8", errors="replace").read()
        for included in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
            target = os.path.join("src", included)
            if not os.path.isfile(target):
                continue
            to = library(target)
            if source and to and source != to:
                edges.setdefault((source, to), []).append(f"{path} includes {included}")
for (source, to), why in sorted(edges.items()):
    if layer(to) > layer(source):
        problems.append(f"{source} ({LAYERS[layer(source)]}) depends on {to} "
                        f"({LAYERS[layer(to)]}), a layer above: {why[0]}")

# Libraries linked.
for folder in sorted(folders):
    text = re.sub(r"#.*", "", open(os.path.join(folder, "CMakeLists.txt"), encoding="utf-8").read())
    for name in sorted(set(re.findall(r"\b(qv_\w+)\b", text))):
        to = targets.get(name)
        if to and to != folder and layer(to) > layer(folder):
            problems.append(f"{folder}/CMakeLists.txt links {name} of {to}, a layer above")

# Libraries that depend on each other, however indirectly (Tarjan's strongly connected parts).
graph = {}
for source, to in edges:
    graph.setdefault(source, set()).add(to)
index, low, stack, on_stack, counter = {}, {}, [], set(), [0]
sys.setrecursionlimit(10000)


def visit(node):
    index[node] = low[node] = counter[0]
    counter[0] += 1
    stack.append(node)
    on_stack.add(node)
    for nxt in sorted(graph.get(node, ())):
        if nxt not in index:
            visit(nxt)
            low[node] = min(low[node], low[nxt])
        elif nxt in on_stack:
            low[node] = min(low[node], index[nxt])
    if low[node] == index[node]:
        part = []
        while True:
            member = stack.pop()
            on_stack.discard(member)
            part.append(member)
            if member == node:
                break
        if len(part) > 1:
            arrows = [edges[(a, b)][0] for a in sorted(part) for b in sorted(part) if (a, b) in edges]
            problems.append("these libraries depend on each other: " + ", ".join(sorted(part))
                            + " (" + "; ".join(arrows) + ")")


for node in sorted(graph):
    if node not in index:
        visit(node)

doc = open("docs/architecture.md", encoding="utf-8").read()

# The layer diagram: the first code block after "## Layers".
diagram = re.search(r"^## Layers\s*```(.*?)```", doc, re.M | re.S)
if not diagram:
    problems.append("docs/architecture.md has no layer diagram under \"## Layers\"")
else:
    named = set(re.findall(r"([a-z]+)/", diagram.group(1)))
    for top in sorted(os.listdir("src")):
        if os.path.isdir(os.path.join("src", top)) and top not in named:
            problems.append(f"the layer diagram does not name src/{top}/")

# The fuzzing table: the rows after "## Fuzzing" whose first cell names targets.
fuzzing = doc.split("## Fuzzing", 1)[1] if "## Fuzzing" in doc else ""
listed = set()
for line in fuzzing.splitlines():
    if line.startswith("| `"):
        listed.update(re.findall(r"`([^`]+)`", line.split("|")[1]))
built = {name[: -len("_fuzz.cpp")] for name in os.listdir("fuzz") if name.endswith("_fuzz.cpp")}
for name in sorted(built - listed):
    problems.append(f"the fuzz target {name} has no row in docs/architecture.md's fuzzing table")
for name in sorted(listed - built):
    problems.append(f"docs/architecture.md's fuzzing table lists {name}, which fuzz/ does not build")
for name in sorted(built):
    if not os.path.isdir(os.path.join("fuzz", "seeds", name)):
        problems.append(f"the fuzz target {name} has no seeds in fuzz/seeds/{name}/")

if problems:
    print("architecture: docs/architecture.md and the code disagree:")
    for problem in problems:
        print("  " + problem)
    sys.exit(1)
print(f"architecture: {len(folders)} libraries, no dependency up the layers or in a circle; "
      f"{len(built)} fuzz targets, each in the table")
PY
