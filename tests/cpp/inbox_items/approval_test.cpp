// Approving items for the inbox's runner, notes to the agent and taking
// them back, who runs an inbox, and the runner names: arguments, refusals,
// and the records as written.
#include "items_fixture.hpp"

#include "agent_inbox/store/item_actions_iface.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

std::vector<std::uint64_t> range_ids(std::uint64_t first, std::size_t n) {
    std::vector<std::uint64_t> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(first + i);
    return out;
}

// One argument's value and what the command answers to it.
struct ArgCase {
    const char* what;
    std::optional<json> value;
    const char* expect;
};

TEST(Approve, Arguments) {
    // Elements are judged from left to right and the first bad one decides: {0, "x"} answers
    // "unknown_id" while {"x", 0} answers "bad_args". The value 2.0 is refused although it is
    // whole, because JSON holds it as a floating-point number.
    const ArgCase cases[] = {
        {"ids absent", std::nullopt, "bad_args"},
        {"ids not an array", json(2), "bad_args"},
        {"an empty list", json::array(), "bad_args"},
        {"31 distinct ids", json(range_ids(1, 31)), "bad_args"},
        {"a list holding 0", json{2, 0}, "unknown_id"},
        {"an id of 10,000,000,000", json{10'000'000'000ULL}, "unknown_id"},
        {"the number 2 and a text", json{2, "3"}, "bad_args"},
        {"a fraction", json{2.0}, "bad_args"},
        {"the first failing element answers", json{0, "x"}, "unknown_id"},
        {"a text before an id out of range", json{"x", 0}, "bad_args"},
    };
    for (const auto& c : cases) {
        // No store at all: arguments are refused before any file is read.
        InboxStore none;
        // The whole answer is compared, so a refusal may carry nothing beyond "error" and "ok".
        EXPECT_EQ(run_approve(none, json("ops"), c.value), (json{{"error", c.expect}, {"ok", false}})) << c.what;
    }
    InboxStore none;
    EXPECT_EQ(outcome(run_approve(none, std::nullopt, json{1})), "bad_args");
    // Reaching "no_store" shows that the arguments passed. The size check therefore counts
    // distinct ids: forty copies of 3 are accepted where 31 different ids are not.
    EXPECT_EQ(outcome(run_approve(none, json("ops"), json(std::vector<std::uint64_t>(40, 3)))), "no_store")
        << "40 repeats of one id are one id";
}

TEST(Approve, ApprovesDistinctWaitingItems) {
    ItemsStore st;
    const auto gen = parse_generation_text(st.s.generation());
    // The repeated 3 counts once, so the count is 2 and items 3 and 5 leave the queue. The
    // generation rises by one for the whole call, not by one for each item.
    json answer = st.approve(json{3, 3, 5});
    ASSERT_EQ(outcome(answer), "ok") << answer.dump();
    EXPECT_EQ(answer["count"], 2);
    EXPECT_TRUE(answer.contains("snapshot"));
    EXPECT_EQ(st.queue_now(), (std::vector<std::uint64_t>{1, 2, 4, 6}));
    EXPECT_EQ(parse_generation_text(st.s.generation()), gen + 1);
    // The runner's folders exist and are private.
    for (const fs::path& dir : {st.s.root() / "zelk", st.s.root() / "zelk/runner", st.runner_dir()}) {
        struct stat sb {};
        // With lstat a link to a folder fails the directory check below, so the runner's path must
        // consist of real folders.
        ASSERT_EQ(::lstat(dir.c_str(), &sb), 0) << dir;
        EXPECT_TRUE(S_ISDIR(sb.st_mode));
        EXPECT_EQ(sb.st_mode & 0777, 0700u) << dir;
    }
    // The record is compared as text, which fixes the field order and the explicit nulls. Item 3
    // is metas[2] because that list counts from zero. The state's time and the approval's time are
    // the same instant, and the runner's name is stored with the item.
    EXPECT_EQ(st.entry_text(3), R"({
  "sha256": ")" + st.metas[2].sha256 + R"(",
  "metaAt": "2025-01-31T09:05:07Z",
  "metaMtime": 30000000000,
  "state": "approved",
  "stateAt": "2025-01-31T09:06:07.000Z",
  "copiedAt": null,
  "runBy": "Cursor",
  "approvedAt": "2025-01-31T09:06:07.000Z",
  "runningAt": null,
  "reviewAt": null,
  "doneAt": null,
  "notes": [],
  "result": null
})");
}

// Approval is all or nothing: every id is checked before anything is written. The marks taken
// before and after the call must be equal, so even a partial write that was later undone could
// show.
TEST(Approve, RefusalsApproveNothing) {
    {
        SCOPED_TRACE("a mix of waiting and copied items");
        ItemsStore st;
        st.put(4, ItemSetup::copied);
        const auto before = st.settled_marks();
        // Item 2 could be approved by itself; the copied item 4 beside it refuses the whole list.
        EXPECT_EQ(outcome(st.approve(json{2, 4})), "bad_state");
        EXPECT_EQ(tree_marks(st.s.root()), before);
    }
    {
        SCOPED_TRACE("an inbox run by me, with ids not even in the inbox");
        ItemsStore st("me");
        const auto before = st.settled_marks();
        // Who runs the inbox is checked before the ids, so the unknown id 999 gets the same answer
        // as the waiting item 2.
        EXPECT_EQ(outcome(st.approve(json{999})), "not_runner");
        EXPECT_EQ(outcome(st.approve(json{2})), "not_runner");
        EXPECT_EQ(tree_marks(st.s.root()), before);
    }
    {
        SCOPED_TRACE("an id not in the history after waiting ones");
        ItemsStore st;
        const auto before = st.settled_marks();
        EXPECT_EQ(outcome(st.approve(json{1, 2, 77})), "unknown_id");
        EXPECT_EQ(tree_marks(st.s.root()), before);
    }
    {
        SCOPED_TRACE("a runner folder that is a link is refused and the items stay waiting");
        ItemsStore st;
        // The parent has to exist first so that the link can be placed at the agent's own folder
        // inside it. Following that link would put the runner's files in another place.
        make_dirs(st.s.root() / "zelk" / "runner");
        make_dirs(st.s.root() / "elsewhere");
        fs::create_directory_symlink(st.s.root() / "elsewhere", st.runner_dir());
        EXPECT_EQ(outcome(st.approve(json{2})), "permissions");
        EXPECT_EQ(st.state_of(2), ItemState::waiting);
    }
}

TEST(SendNote, Arguments) {
    const std::string four_thousand(4'000, 'n');
    // This text takes 8,000 bytes and is accepted, while 4,001 one-byte characters are refused.
    // The limit counts characters, not bytes.
    std::string accents;  // 4,000 characters of two bytes each
    for (int i = 0; i < 4'000; ++i) accents += "\xc3\xa9";
    struct Case {
        const char* what;
        std::optional<json> id;
        std::optional<json> kind;
        std::optional<json> text;
        const char* expect;
    };
    // The id's value is judged before the kind, so 0 together with a wrong kind answers
    // "unknown_id". Blank text is refused even when it includes spaces outside ASCII.
    const Case cases[] = {
        {"text of spaces only", json(2), json("note"), json(" \t\n\xe3\x80\x80 "), "bad_args"},
        {"4,001 characters", json(2), json("note"), json(four_thousand + "n"), "oversize"},
        {"10 MB", json(2), json("note"), json(std::string(10 << 20, 'x')), "oversize"},
        {"kind Note", json(2), json("Note"), json("hi"), "bad_args"},
        {"kind absent", json(2), std::nullopt, json("hi"), "bad_args"},
        {"text absent", json(2), json("question"), std::nullopt, "bad_args"},
        {"text a number", json(2), json("question"), json(5), "bad_args"},
        {"id absent", std::nullopt, json("note"), json("hi"), "bad_args"},
        {"id 0 before the kind", json(0), json("Note"), json("hi"), "unknown_id"},
        {"id not in the history", json(9), json("note"), json("hi"), "unknown_id"},
        {"4,000 two-byte characters", json(2), json("note"), json(accents), "ok"},
    };
    for (const auto& c : cases) {
        // A new store for each case keeps an accepted note from changing the item that a later
        // case starts with.
        ItemsStore st;
        json answer = run_send_note(st.s.store(), json(kAgent), c.id, c.kind, c.text, [] { return kNow; });
        EXPECT_EQ(outcome(answer), c.expect) << c.what;
    }
}

TEST(SendNote, NoteWithItsUndoWindow) {
    ItemsStore st;
    const std::string text(4'000, 'q');
    // With its padding the text has 4,005 characters, over the limit. It is accepted because the
    // blanks at both ends are removed before the length is measured.
    json answer = st.note(2, "question", "  \n" + text + "\xc2\xa0 ");
    ASSERT_EQ(outcome(answer), "ok") << answer.dump();
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "snapshot"}));
    EXPECT_EQ(st.state_of(2), ItemState::sent);
    EXPECT_EQ(st.queue_now(), (std::vector<std::uint64_t>{1, 3, 4, 5, 6}));
    // The undo window is five minutes, from 09:06:07 to 09:11:07, and its end is stored with the
    // note. The runner and approval fields stay null, since sending a note does not approve the
    // item.
    EXPECT_EQ(st.entry_text(2), R"({
  "sha256": ")" + st.metas[1].sha256 + R"(",
  "metaAt": "2025-01-31T09:05:07Z",
  "metaMtime": 20000000000,
  "state": "sent",
  "stateAt": "2025-01-31T09:06:07.000Z",
  "copiedAt": null,
  "runBy": null,
  "approvedAt": null,
  "runningAt": null,
  "reviewAt": null,
  "doneAt": null,
  "notes": [
    {
      "kind": "question",
      "text": ")" + text + R"(",
      "sentAt": "2025-01-31T09:06:07.000Z",
      "undoableUntil": "2025-01-31T09:11:07.000Z"
    }
  ],
  "result": null
})");

    // A second note needs the item waiting again.
    EXPECT_EQ(outcome(st.note(2, "note", "again")), "bad_state");
    // Taken back within the window, the item waits again without the note.
    auto undo_at = [&](std::int64_t at) {
        return run_step(st.s.store(), json(kAgent), json(2), json("undo_note"), [at] { return at; });
    };
    // The end itself is excluded, and one millisecond earlier is accepted. The refused try comes
    // first and must leave the note in place for the second one to undo.
    EXPECT_EQ(outcome(undo_at(kNow + kNoteUndoMs)), "bad_state") << "the window's end is outside it";
    EXPECT_EQ(outcome(undo_at(kNow + kNoteUndoMs - 1)), "ok");
    EXPECT_EQ(st.state_of(2), ItemState::waiting);
    EXPECT_TRUE(st.entry_now(2).notes.empty());
    // The item returns to its old place between 1 and 3, not to the end of the queue.
    EXPECT_EQ(st.queue_now(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}));
}

TEST(RunBy, OnlyMeOrAConfiguredRunnerByteForByte) {
    const ArgCase cases[] = {
        {"a configured runner", json("Claude Code"), "ok"},
        {"me", json("me"), "ok"},
        {"a leading space", json(" Cursor"), "bad_args"},
        {"lower case", json("cursor"), "bad_args"},
        {"ME", json("ME"), "bad_args"},
        {"absent", std::nullopt, "bad_args"},
        {"not a text", json(1), "bad_args"},
    };
    for (const auto& c : cases) {
        ItemsStore st;
        json answer = run_set_run_by(st.s.store(), json(kAgent), c.value, [] { return kNow; });
        EXPECT_EQ(outcome(answer), c.expect) << c.what;
        if (std::string(c.expect) == "ok") {
            // Reading the optional is valid here because the cases that expect "ok" carry a value.
            EXPECT_EQ(st.s.read_sidecar(kAgent).run_by, *c.value) << c.what;
        }
    }
    ItemsStore st;
    // This store has no agent of that name. The test for an agent without an inbox folder
    // configures it, and there the same kind of call succeeds.
    EXPECT_EQ(outcome(run_set_run_by(st.s.store(), json("dev"), json("me"), [] { return kNow; })), "unknown_id");
}

// The runner is copied into the item when it is approved. Changing the inbox's runner afterwards
// affects later approvals and leaves item 2 with its first runner.
TEST(RunBy, ApprovedItemsKeepTheirRunner) {
    ItemsStore st;
    ASSERT_EQ(outcome(st.approve(json{2})), "ok");
    ASSERT_EQ(outcome(st.run_by("Claude Code")), "ok");
    ASSERT_EQ(outcome(st.approve(json{3})), "ok");
    EXPECT_EQ(st.entry_now(2).run_by, "Cursor");
    EXPECT_EQ(st.entry_now(3).run_by, "Claude Code");
    ASSERT_EQ(outcome(st.run_by("me")), "ok");
    EXPECT_EQ(outcome(st.approve(json{4})), "not_runner");
}

TEST(RunBy, AgentWithoutAnInboxFolder) {
    FixtureStore s;
    s.configure({"ops", "dev"}, json{{"runners", {"Cursor"}}});
    // Both agents are configured but only one gets an inbox, so the command has to create the
    // sidecar for the other itself. The generation must not move.
    s.make_inbox("ops");
    const std::string gen = s.generation();
    const fs::path record = sidecar_path(s.root(), "dev");
    ASSERT_FALSE(present(record));
    EXPECT_EQ(outcome(run_set_run_by(s.store(), json("dev"), json("Cursor"))), "ok");
    EXPECT_EQ(s.read_sidecar("dev").run_by, "Cursor");
    EXPECT_EQ(s.generation(), gen);
    // Setting it again to the same runner leaves the file as it is.
    const auto before = tree_marks(s.root());
    EXPECT_EQ(outcome(run_set_run_by(s.store(), json("dev"), json("Cursor"))), "ok");
    EXPECT_EQ(tree_marks(s.root()), before);
    // A record of a newer version is not written over.
    write_file(record, R"({"version": 3})");
    EXPECT_EQ(outcome(run_set_run_by(s.store(), json("dev"), json("me"))), "sidecar_version");
    EXPECT_EQ(read_file(record), R"({"version": 3})");
}

TEST(RunnerNames, SixKeptInOrder) {
    // " Ann " is trimmed and kept; "ann" then repeats it apart from case, "ME" is the reserved
    // name in another case, the empty name goes, and 33 characters are too many. The next five
    // names complete six, so "Gus" is cut off. Case is ignored here, although choosing a runner
    // requires an exact match.
    json names = {" Ann ", "ann", "ME", "", std::string(33, 'x'), "Bob", "Cy", "Di", "Ed", "Flo", "Gus"};
    EXPECT_EQ(clean_runner_names(names), (std::vector<std::string>{"Ann", "Bob", "Cy", "Di", "Ed", "Flo"}));
}

}  // namespace
}  // namespace zelk::inbox::testing
