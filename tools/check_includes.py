#!/usr/bin/env python3
"""Checks that the includes of src/ point one way.

The folders of src/ stand in levels, top first:

    main.cpp, lib/                  the program and its set-up
    state/ shortcut/ commands/ files/ agent_inbox/ updater/   the features
    base/                           shared base code
    platform/ assets/               the platform layer and the page's files

A file may include its own level and the levels below it, never one above.
Features may include each other, but never both ways round. Prints every
include that breaks a rule and exits 1 when there is one.
"""
import os
import re
import sys

LEVELS = {
    "main.cpp": 4,
    "lib": 4,
    "state": 3, "shortcut": 3, "commands": 3, "files": 3, "agent_inbox": 3, "updater": 3,
    "base": 2,
    "platform": 1, "assets": 1,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(relpath):
    return relpath.split("/", 1)[0]


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = []
    edges = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".hpp.in", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            here = folder_of(rel)
            if here not in LEVELS:
                faults.append(f"{rel}: folder {here}/ has no level")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                there = folder_of(target)
                if "/" not in target or there not in LEVELS:
                    continue  # a generated or local header
                if LEVELS[there] > LEVELS[here]:
                    faults.append(f"{rel}: includes {target}, which is above {here}/")
                if there != here:
                    edges.setdefault((here, there), f"{rel} includes {target}")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges and LEVELS[a] == LEVELS[b]:
            faults.append(f"{a}/ and {b}/ include each other: {where}; {edges[(b, a)]}")
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
