#!/usr/bin/env python3
"""Checks that the includes of src/ point one way.

The folders of src/ stand in levels, top first:

    main.cpp, lib/                  the program and its set-up
    state/ shortcut/ commands/ files/ agent_inbox/ updater/   the features
    base/                           shared base code
    platform/ assets/               the platform layer and the page's files

The Agent Inbox (agent_inbox/) stands in units, top first:

    commands/                       the page's Agent Inbox commands
    drop/ agents/ secret/           the drop intake, the agents, the scanner
    store/                          files, records, locks, snapshot, items

A file may include its own level and the levels below it, never one above.
Features, and units of one level, may include each other, but never both
ways round. Every file of agent_inbox/ stands in one of its units. Prints
every include that breaks a rule and exits 1 when there is one.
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
UNITS = {
    "agent_inbox": {
        "commands": 3,
        "drop": 2, "agents": 2, "secret": 2,
        "store": 1,
    },
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def place(relpath):
    """The folder of a path below src/ and, in a folder with units, its unit
    ("" when the path stands directly in that folder)."""
    parts = relpath.split("/")
    folder = parts[0]
    if folder not in UNITS:
        return folder, None
    return folder, parts[1] if len(parts) > 2 else ""


def unit_fault(folder, unit):
    """Why a path of a folder with units stands in none of them, or None."""
    if unit == "":
        return f"stands in no unit of {folder}/"
    if unit not in UNITS[folder]:
        return f"stands in {folder}/{unit}/, which is no unit of {folder}/"
    return None


def faults_in(src):
    faults = []
    edges = {}
    unit_edges = {}
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith((".cpp", ".hpp", ".hpp.in", ".h")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            here, here_unit = place(rel)
            if here not in LEVELS:
                faults.append(f"{rel}: folder {here}/ has no level")
                continue
            if here_unit is not None and unit_fault(here, here_unit):
                faults.append(f"{rel}: {unit_fault(here, here_unit)}")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                there, there_unit = place(target)
                if "/" not in target or there not in LEVELS:
                    continue  # a generated or local header
                if LEVELS[there] > LEVELS[here]:
                    faults.append(f"{rel}: includes {target}, which is above {here}/")
                if there != here:
                    edges.setdefault((here, there), f"{rel} includes {target}")
                    continue
                if here_unit is None:
                    continue
                if unit_fault(there, there_unit):
                    faults.append(f"{rel}: includes {target}, which {unit_fault(there, there_unit)}")
                    continue
                units = UNITS[here]
                if units[there_unit] > units[here_unit]:
                    faults.append(f"{rel}: includes {target}, which is above {here}/{here_unit}/")
                if there_unit != here_unit:
                    unit_edges.setdefault((here, here_unit, there_unit), f"{rel} includes {target}")
    for (a, b), where in sorted(edges.items()):
        if a < b and (b, a) in edges and LEVELS[a] == LEVELS[b]:
            faults.append(f"{a}/ and {b}/ include each other: {where}; {edges[(b, a)]}")
    for (folder, a, b), where in sorted(unit_edges.items()):
        if a < b and (folder, b, a) in unit_edges and UNITS[folder][a] == UNITS[folder][b]:
            faults.append(f"{folder}/{a}/ and {folder}/{b}/ include each other: {where}; "
                          f"{unit_edges[(folder, b, a)]}")
    return faults


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = faults_in(src)
    for fault in faults:
        print(fault)
    print(f"{len(faults)} include fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
