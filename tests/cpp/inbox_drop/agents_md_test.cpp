// The AGENTS.md block: its text, the names it lists, and the merge that
// keeps the user's text.
#include "intake_fixture.hpp"

namespace zelk::inbox::testing {
namespace {

// The text expected after the list of agents. The root `/srv/Inbox` is written out in its paths,
// so a comparison against it holds only when render_agents_block gets that same root. It runs
// through the end marker and its line feed, because WholeText compares every byte.
const char* const kTail =
    "## Send an item\n"
    "\n"
    "Write one JSON file into `/srv/Inbox/zelk/drop/<folder name>/`. Write it first under a name that starts with a "
    "dot and ends in `.tmp`, then rename it so it ends in `.json`. ZELK never reads a half written file that way.\n"
    "\n"
    "One item:\n"
    "\n"
    "```json\n"
    "{ \"version\": 1, \"kind\": \"sql\", \"title\": \"Active members by campus\", \"body\": \"SELECT ...\" }\n"
    "```\n"
    "\n"
    "A run of steps, reviewed together:\n"
    "\n"
    "```json\n"
    "{ \"version\": 1, \"title\": \"Giving cleanup\", \"items\": [\n"
    "  { \"kind\": \"sql\", \"title\": \"Find duplicates\", \"body\": \"SELECT ...\" },\n"
    "  { \"kind\": \"prompt\", \"title\": \"Summarize\", \"body\": \"Summarize the result ...\" }\n"
    "] }\n"
    "```\n"
    "\n"
    "- `kind` is optional: `sql`, `prompt`, `terminal` or `text`.\n"
    "- `title` is one line of 1 to 80 characters. In a run, each step shows as \"Run title: step title\".\n"
    "- `body` is text, at most 1 MB.\n"
    "- At most 30 items wait per inbox.\n"
    "\n"
    "## What happens next\n"
    "\n"
    "ZELK picks the file up within a few seconds while it is open. If it is accepted, ZELK writes "
    "`/srv/Inbox/zelk/drop/<folder name>/receipts/<file name>` with the new item ids. If not, the file moves to "
    "`rejected/` next to an `.error.json` file that says why. A refused file that looks like it holds secret or "
    "personal data, or that cannot be checked (too large, unreadable, a folder), is deleted instead of moved; the "
    "error file still says why.\n"
    "\n"
    "Results the person attaches are saved as `/srv/Inbox/results/<folder name>/<id>.<ext>`. Read them from "
    "there; do not write to them.\n"
    "\n"
    "## Rules\n"
    "\n"
    "- Never put passwords, API keys, tokens or personal data in a title or a body. ZELK refuses an item that "
    "looks like one.\n"
    "- Only write inside `zelk/drop/`. Leave every other file in this folder alone.\n"
    "<!-- ZELK:END -->\n";

// Starts at the begin marker and stops after the blank line under "## Agents", so either the table
// or the sentence for no agents can follow it directly.
const char* const kHead =
    "<!-- ZELK:BEGIN -->\n"
    "# ZELK Agent Inbox\n"
    "\n"
    "This folder is the ZELK Agent Inbox on this computer. Agents send work here for a person to review in "
    "Zelkwork. Nothing sent here runs by itself: a person reads each item, then approves it, copies it or sends it "
    "back.\n"
    "\n"
    "## Agents\n"
    "\n";

TEST(AgentsBlock, WholeText) {
    // Each row gives folder name, display name, optional number and an inactive flag. A row
    // without a number keeps its cell as three spaces. The pipe in "Web | Site" must come out as a
    // slash, since a bare pipe would start another Markdown column.
    const std::vector<AgentRow> rows = {
        {"ops", "Operations", "1", false},
        {"web", "Web | Site", std::nullopt, false},
        {"old", "Old", std::nullopt, true},
    };
    EXPECT_EQ(render_agents_block("/srv/Inbox", rows),
              std::string(kHead) +
                  "| Number | Name | Folder name | Status |\n"
                  "|---|---|---|---|\n"
                  "| 1 | Operations | `ops` | Active |\n"
                  "|   | Web / Site | `web` | Active |\n"
                  "|   | Old | `old` | Inactive |\n"
                  "\n"
                  "An inactive inbox still accepts items. They wait until it is active again.\n"
                  "\n" +
                  kTail);
    EXPECT_EQ(render_agents_block("/srv/Inbox", {}),
              std::string(kHead) + "No agent inboxes yet. Add one in the Inbox tab of Zelkwork.\n\n" + kTail);
    // Equal input has to give equal bytes. A merge can only see that nothing changed if the block
    // itself is stable.
    EXPECT_EQ(render_agents_block("/srv/Inbox", rows), render_agents_block("/srv/Inbox", rows));
}

TEST(AgentsBlock, NamesThatBreakTheRuleShowTheirFolder) {
    struct Case {
        const char* what;
        std::string name;
        std::string cell;
    };
    // A pipe is replaced and outer spaces are trimmed, but a name that is empty, too long, not
    // UTF-8 or holds a control character gives way to the folder name `ops`. The limit counts
    // characters, not bytes: 40 times the two-byte \xC3\xA9 is 80 bytes and still passes. "\x85"
    // "b" is split because b is a hex digit and would join the escape.
    const Case cases[] = {
        {"plain", "Ops", "Ops"},
        {"pipes", "a|b|c", "a/b/c"},
        {"trimmed", "  Ops  ", "Ops"},
        {"a line break", "a\nb", "ops"},
        {"a carriage return", "a\rb", "ops"},
        {"a C1 control", "a\xC2\x85" "b", "ops"},
        {"empty", "", "ops"},
        {"white space only", "   ", "ops"},
        {"40 characters", std::string(40, 'x'), std::string(40, 'x')},
        {"41 characters", std::string(41, 'x'), "ops"},
        {"40 two-byte characters", [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }(),
         [] { std::string s; for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; return s; }()},
        {"not UTF-8", "a\xFF", "ops"},
    };
    for (const auto& c : cases) {
        const std::string block = render_agents_block("/r", {{"ops", c.name, std::nullopt, false}});
        // The search covers the whole row, so a name that spilled into a second line or an extra
        // column would not match.
        EXPECT_NE(block.find("|   | " + c.cell + " | `ops` | Active |\n"), std::string::npos) << c.what;
    }
}

TEST(AgentsMd, MergeKeepsTheUsersText) {
    FixtureStore s;
    const std::string block = render_agents_block(s.root(), {{"ops", "Ops", "1", false}});
    const std::string user_before = "# My notes\n\nKeep this.\n";
    const std::string user_after = "\nAfter the block.\n";
    // The old block sits between two pieces of user text. Its replacement also takes the line feed
    // after the end marker, as the new block brings its own; otherwise each merge would add an
    // empty line before user_after.
    write_file(s.root() / "AGENTS.md", user_before + "<!-- ZELK:BEGIN -->\nold\n<!-- ZELK:END -->\n" + user_after);
    ASSERT_TRUE(update_agents_md(s.root(), block));
    EXPECT_EQ(read_file(s.root() / "AGENTS.md"), user_before + block + user_after);
    auto marks = tree_marks(s.root());
    ASSERT_TRUE(update_agents_md(s.root(), block));
    EXPECT_EQ(tree_marks(s.root()), marks) << "a second merge writes nothing";
}

TEST(AgentsMd, ARootThatIsNotUtf8StaysUpdatable) {
    TempDir dir{fast_base()};
    // The byte \xFF never occurs in UTF-8. The rendered path must show U+FFFD (\xEF\xBF\xBD) in
    // its place, while the folder on disk keeps its real name.
    const fs::path root = dir.path() / "Inbox\xFF";
    ASSERT_TRUE(init_store(root));
    const std::string first = read_file(root / "AGENTS.md");
    EXPECT_TRUE(is_valid_utf8(first));
    EXPECT_NE(first.find("Inbox\xEF\xBF\xBD/zelk/drop/"), std::string::npos);
    // A later update (new rows) reads the file back and succeeds.
    ASSERT_TRUE(update_agents_md(root, render_agents_block(root, {{"ops", "Ops", std::nullopt, false}})));
    EXPECT_NE(read_file(root / "AGENTS.md").find("`ops`"), std::string::npos);
}

TEST(AgentsMd, SnapshotKeepsTheBlockInStep) {
    IntakeStore s;
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    EXPECT_NE(read_file(s.root() / "AGENTS.md").find("|   | ops | `ops` | Active |"), std::string::npos);
    // In the raw string, \n is a JSON escape, so the parsed name holds a real line break and the
    // row falls back to `ops`. The name cell therefore reads the same in both snapshots, and the
    // change from Active to Inactive shows that the block was written again.
    write_file(s.root() / "zelk/agents.json", R"({"version":1,"agents":{"ops":{"name":"Line\nbreak","parked":true}}})");
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    EXPECT_NE(read_file(s.root() / "AGENTS.md").find("|   | ops | `ops` | Inactive |"), std::string::npos);
}

}  // namespace
}  // namespace zelk::inbox::testing
