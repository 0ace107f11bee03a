#!/usr/bin/env python3
"""The include check on small trees: each case writes a few sources with
their includes and names the faults the check must report (none for a tree
that keeps every rule)."""
import importlib.util
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written beside the tool
HERE = os.path.dirname(os.path.abspath(__file__))
SPEC = importlib.util.spec_from_file_location(
    "check_includes", os.path.join(HERE, "..", "..", "tools", "check_includes.py"))
check_includes = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(check_includes)

# A tree that keeps every rule: each unit of the Agent Inbox includes the
# units below it, and the features include base/ and platform/.
GOOD = {
    "agent_inbox/store/snapshot_builder.cpp": ["agent_inbox/store/private_files.hpp", "base/result.hpp",
                                               "platform/clock.hpp"],
    "agent_inbox/secret/secret_scanner.cpp": ["base/text.hpp"],
    "agent_inbox/drop/drop_intake_step.cpp": ["agent_inbox/store/snapshot_builder.hpp",
                                              "agent_inbox/secret/secret_scanner.hpp"],
    "agent_inbox/agents/agent_registry.cpp": ["agent_inbox/store/private_files.hpp",
                                              "agent_inbox/secret/secret_scanner.hpp", "files/png_image.hpp"],
    "agent_inbox/commands/answer_commands.cpp": ["agent_inbox/drop/drop_intake_step.hpp",
                                                 "agent_inbox/agents/agent_registry.hpp",
                                                 "agent_inbox/store/snapshot_builder.hpp", "base/args.hpp"],
    "lib/command_registry.cpp": ["agent_inbox/commands/answer_commands.hpp", "files/png_image.hpp"],
    "base/text.cpp": ["platform/clock.hpp"],
}

# (what, files added to the good tree, the faults' beginnings)
CASES = [
    ("the good tree", {}, []),
    ("the store includes the drop intake",
     {"agent_inbox/store/item_results.cpp": ["agent_inbox/drop/drop_files.hpp"]},
     ["agent_inbox/store/item_results.cpp: includes agent_inbox/drop/drop_files.hpp, which is above "
      "agent_inbox/store/"]),
    ("a header of the store includes a command",
     {"agent_inbox/store/op_frame.hpp": ["agent_inbox/commands/answer_commands.hpp"]},
     ["agent_inbox/store/op_frame.hpp: includes agent_inbox/commands/answer_commands.hpp, which is above"]),
    ("the scanner includes a command",
     {"agent_inbox/secret/scanner_tables.cpp": ["agent_inbox/commands/answer_commands.hpp"]},
     ["agent_inbox/secret/scanner_tables.cpp: includes agent_inbox/commands/answer_commands.hpp, which is above"]),
    ("two units of one level include each other",
     {"agent_inbox/secret/monogram_letters.cpp": ["agent_inbox/agents/agent_registry.hpp"]},
     ["agent_inbox/agents/ and agent_inbox/secret/ include each other"]),
    ("a source outside every unit",
     {"agent_inbox/stray_helper.cpp": ["agent_inbox/store/private_files.hpp"]},
     ["agent_inbox/stray_helper.cpp: stands in no unit of agent_inbox/"]),
    ("a folder that is no unit",
     {"agent_inbox/extras/ünïcode_names.cpp": ["agent_inbox/store/private_files.hpp"]},
     ["agent_inbox/extras/ünïcode_names.cpp: stands in agent_inbox/extras/, which is no unit"]),
    ("an include of a header outside every unit",
     {"agent_inbox/drop/drop_watcher.cpp": ["agent_inbox/private_fs.hpp"]},
     ["agent_inbox/drop/drop_watcher.cpp: includes agent_inbox/private_fs.hpp, which stands in no unit"]),
    ("base includes a feature",
     {"base/json_write.cpp": ["agent_inbox/store/private_files.hpp"]},
     ["base/json_write.cpp: includes agent_inbox/store/private_files.hpp, which is above base/"]),
    ("two features include each other",
     {"files/png_image.cpp": ["agent_inbox/store/private_files.hpp"]},
     ["agent_inbox/ and files/ include each other"]),
]


def write_tree(root, files):
    for rel, includes in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("// A source of the test tree.\n")
            f.writelines(f'#include "{target}"\n' for target in includes)
            f.write("#include <string>\n")


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for what, added, expected in CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**GOOD, **added})
                faults = check_includes.faults_in(root)
                self.assertEqual(len(faults), len(expected), faults)
                for fault, start in zip(sorted(faults), sorted(expected)):
                    self.assertTrue(fault.startswith(start), f"{fault!r} does not start with {start!r}")


if __name__ == "__main__":
    unittest.main()
