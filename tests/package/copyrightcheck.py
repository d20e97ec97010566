#!/usr/bin/env python3
"""The package's copyright file gives every icon built into the program its true holder and
licence: an icon that is a copy of one of the installed Adwaita icon theme has a licence the
theme's own copyright file gives it (one of its alternatives), under a holder other than the
project; every other icon is the project's own. Every licence named has its text, and the
project's own licence says plainly that it grants no right to redistribute.
  copyrightcheck.py COPYRIGHT ICONS THEMES
  COPYRIGHT: the package's copyright file; ICONS: the source's resources/icons;
  THEMES: the system's icon folder (/usr/share/icons), with the Adwaita theme installed."""
import fnmatch
import os
import re
import sys


def paragraphs(path):
    text = open(path, encoding="utf-8").read()
    for block in re.split(r"\n\s*\n", text):
        fields, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and name:
                fields[name] += "\n" + line.strip()
            elif ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
                name = name.strip().lower()
        if fields:
            yield fields


def governing(paras, path):
    """The last Files paragraph whose patterns match path (DEP-5: '*' crosses folders)."""
    found = None
    for para in paras:
        if "files" in para and any(fnmatch.fnmatchcase(path, pattern)
                                   for pattern in para["files"].split()):
            found = para
    return found


def licence_name(para):
    return para["license"].split("\n", 1)[0].strip()


def main(copyright_file, icons, themes):
    problems = []
    ours = list(paragraphs(copyright_file))
    theme = os.path.join(themes, "Adwaita")
    theirs = list(paragraphs("/usr/share/doc/adwaita-icon-theme/copyright"))
    copies = {}
    for folder, _, files in os.walk(theme):
        for name in files:
            if name.endswith(".svg"):
                copies.setdefault(name, []).append(os.path.join(folder, name))
    project = governing(ours, "src/app/main.cpp")
    if project is None or "Quorvella developers" not in project["copyright"]:
        problems.append("the program's own files are not the Quorvella developers'")
    for name in sorted(os.listdir(icons)):
        if not name.endswith(".svg"):
            continue
        path = "resources/icons/" + name
        para = governing(ours, path)
        if para is None:
            problems.append(f"{path}: no paragraph")
            continue
        content = open(os.path.join(icons, name), "rb").read()
        original = next((p for p in copies.get(name, [])
                         if open(p, "rb").read() == content), None)
        if original is None:
            if para is not project:
                problems.append(f"{path} is not in the Adwaita theme but is given to "
                                f"{para['copyright']} under {licence_name(para)}")
            continue
        source = governing(theirs, os.path.relpath(original, themes))
        alternatives = [a.strip() for a in licence_name(source).split(" or ")]
        if para is project or licence_name(para) not in alternatives:
            problems.append(f"{path} is Adwaita's {os.path.relpath(original, themes)} "
                            f"({licence_name(source)}) but is given to {para['copyright']} "
                            f"under {licence_name(para)}")
    # Every licence a Files paragraph names has its text, in the paragraph or on its own.
    texts = {licence_name(p) for p in ours if "files" not in p and "license" in p
             and "\n" in p["license"]}
    for para in ours:
        if "files" in para and "\n" not in para["license"]:
            for name in re.split(r"\s+(?:or|and)\s+", licence_name(para)):
                if name not in texts:
                    problems.append(f"the licence {name} has no text")
    own = next((p for p in ours if "files" not in p and p.get("license", "").startswith(
        licence_name(project) + "\n")), None) if project else None
    if own is None or not re.search(r"redistribut", own["license"], re.I):
        problems.append("the project's own licence does not say whether it may be redistributed")
    for problem in problems:
        print("copyright: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
