// The commit: what is written when, and which items the history keeps.
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/timefmt.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

// Milliseconds, 100 days after kT0Ms. The LL keeps the product in 64 bits, since 100 * 86,400,000
// is 8,640,000,000 and does not fit a 32-bit int.
const std::int64_t kLoad = kT0Ms + 100LL * 86'400'000;  // long after the items' times
const std::int64_t kHour = 3'600'000;

// The age is given relative to kLoad because inbox_of sets loaded_at to the same value, so
// at(done, 12 * kHour) is exactly 12 hours old when the pruning looks at it. An age of 0 means the
// state changed at the moment of loading.
Entry at(ItemState st, std::int64_t ms_before_load) {
    Entry e;
    e.state = st;
    e.state_at = format_timestamp_ms(kLoad - ms_before_load);
    return e;
}

// History 1..n, queue as given, every item in the entries map old and done
// unless the case says otherwise.
LoadedInbox inbox_of(std::size_t n, std::vector<std::uint64_t> queue, std::map<std::uint64_t, Entry> special,
                     bool entries_for_all = true) {
    LoadedInbox in;
    in.agent = "parish-office-ops";
    for (std::uint64_t id = 1; id <= n; ++id) {
        in.history_ids.push_back(id);
        // 48 hours is well past the 12-hour limit, so a default entry does not protect its item.
        // With entries_for_all false, just the ids in special get an entry.
        if (entries_for_all) in.sidecar.items[id] = at(ItemState::done, 48 * kHour);
    }
    // Runs after the loop so that a case's own entry replaces the default one for the same id.
    for (auto& [id, e] : special) in.sidecar.items[id] = e;
    in.queue_ids = std::move(queue);
    in.next_id = static_cast<std::int64_t>(n) + 1;
    in.loaded_at = kLoad;
    in.state_dirty = true;
    return in;
}

// Each row differs from a prunable inbox in one respect, so a failure points at a single keep
// rule. The rows with 21 history items and no queue are one over the limit, so a protected item 1
// shows up as item 2 being pruned in its place.
TEST(HistoryPruning, Table) {
    // State and age alone would let this item go; the result without a line-copied time is what
    // holds it.
    Entry result_uncopied = at(ItemState::copied, 48 * kHour);
    result_uncopied.result = ResultMeta{"results/parish-office-ops/1.md", "", 0, "md", "pasted", "me", {}, "", {}, {}};
    Entry result_copied = result_uncopied;
    result_copied.result->line_copied_at = "2025-01-31T09:05:07.000Z";
    Entry sent_undoable = at(ItemState::sent, 48 * kHour);
    // One millisecond past the load time, so the undo is still open. The sent_final copy ends
    // exactly at the load time and counts as closed, which pins the boundary: the end moment
    // itself is no longer undoable.
    sent_undoable.notes.push_back(Note{"note", "t", "x", format_timestamp_ms(kLoad + 1)});
    Entry sent_final = sent_undoable;
    sent_final.notes.back().undoable_until = format_timestamp_ms(kLoad);
    // The age of 0 would protect the item if the time could be read. Replacing the text shows that
    // an unreadable time gives no protection.
    Entry unparsable = at(ItemState::done, 0);
    unparsable.state_at = "yesterday";

    struct Case {
        const char* what;
        std::size_t history;
        std::vector<std::uint64_t> queue;
        std::map<std::uint64_t, Entry> special;
        std::set<std::uint64_t> touched;
        // The expected ids in pruning order, oldest first; the check compares whole vectors, so
        // order counts.
        std::vector<std::uint64_t> pruned;
        bool entries_for_all = true;
    };
    // The excess is the history without the queued ids, less 20. Protected items are skipped but
    // still counted: with 25 items, no queue and 1 to 3 in review, approved and running, the
    // excess is 5 and the walk takes 4 to 8. With five of the 25 queued, 20 remain and nothing
    // goes.
    const Case cases[] = {
        {"20 handled and a queue", 25, {21, 22, 23, 24, 25}, {}, {}, {}},
        {"a 21st handled item", 21, {}, {}, {}, {1}},
        {"three oldest in review",
         25,
         {},
         {{1, at(ItemState::review, 48 * kHour)},
          {2, at(ItemState::approved, 48 * kHour)},
          {3, at(ItemState::running, 48 * kHour)}},
         {},
         {4, 5, 6, 7, 8}},
        {"11 h 59 min old stays", 21, {}, {{1, at(ItemState::done, 12 * kHour - 60'000)}}, {}, {2}},
        {"exactly 12 h old goes", 21, {}, {{1, at(ItemState::done, 12 * kHour)}}, {}, {1}},
        {"result never line-copied stays", 21, {}, {{1, result_uncopied}}, {}, {2}},
        {"result line-copied follows the 12 h rule", 21, {}, {{1, result_copied}}, {}, {1}},
        {"sent and still undoable stays", 21, {}, {{1, sent_undoable}}, {}, {2}},
        {"sent and no longer undoable", 21, {}, {{1, sent_final}}, {}, {1}},
        {"a touched item stays", 21, {}, {}, {1}, {2}},
        {"an unparsable time keeps nothing", 21, {}, {{1, unparsable}}, {}, {1}},
        {"no entries at all", 22, {}, {}, {}, {1, 2}, false},
        {"an item without entry among recent ones", 21, {}, {{2, at(ItemState::done, kHour)}}, {}, {1}, false},
        {"the walk reaches the newest", 21, {},
         [] {
             std::map<std::uint64_t, Entry> m;
             // Items 1 to 20 are in review and cannot go, so the one excess place falls on item
             // 21, although it is the newest.
             for (std::uint64_t id = 1; id <= 20; ++id) m[id] = at(ItemState::review, 0);
             return m;
         }(),
         {}, {21}},
    };
    for (const auto& c : cases) {
        LoadedInbox in = inbox_of(c.history, c.queue, c.special, c.entries_for_all);
        in.touched_ids = c.touched;
        prune_history(in);
        EXPECT_EQ(in.pruned_ids, c.pruned) << c.what;
        // A pruned id must leave both the history and the sidecar, or one would go on describing
        // an item that the other has dropped.
        for (std::uint64_t id : c.pruned) {
            EXPECT_EQ(std::count(in.history_ids.begin(), in.history_ids.end(), id), 0) << c.what;
            EXPECT_FALSE(in.sidecar.items.count(id)) << c.what;
        }
    }
}

// A history that names an id twice (a hand-edited state.json): the id is
// pruned once and both of its places go; the excess is counted by places.
TEST(HistoryPruning, RepeatedIdsArePrunedOnce) {
    LoadedInbox in = inbox_of(22, {}, {}, false);
    // This makes 23 places for 22 ids, an excess of 3. Pruning 1, 2 and 3 frees four places
    // because 1 stood twice, so 19 remain instead of 20.
    in.history_ids.insert(in.history_ids.begin() + 1, 1);  // 1, 1, 2, ..., 22
    prune_history(in);
    EXPECT_EQ(in.pruned_ids, (std::vector<std::uint64_t>{1, 2, 3}));
    std::vector<std::uint64_t> rest;
    for (std::uint64_t id = 4; id <= 22; ++id) rest.push_back(id);
    EXPECT_EQ(in.history_ids, rest);
}

TEST(HistoryPruning, ItemsWithoutEntryStayWhileASetAsideSidecarIsKept) {
    // Two over the limit, but item 3 alone has an entry. The others are held back by
    // keep_unnamed_files, so just one goes and 21 stay: the limit gives way to the keep rule.
    LoadedInbox in = inbox_of(22, {}, {{3, at(ItemState::done, 48 * kHour)}}, false);
    in.keep_unnamed_files = true;
    prune_history(in);
    EXPECT_EQ(in.pruned_ids, (std::vector<std::uint64_t>{3}));
}

TEST(HistoryPruning, NewerSidecarPrunesByCountAlone) {
    // Review would normally protect item 1 and send item 2 instead. With sidecar_newer set, the
    // entry's state is not consulted and the oldest goes.
    LoadedInbox in = inbox_of(21, {}, {{1, at(ItemState::review, 0)}});
    in.sidecar_newer = true;
    prune_history(in);
    EXPECT_EQ(in.pruned_ids, (std::vector<std::uint64_t>{1}));
}

// A store inbox of 21 handled items with their files, results and runner
// files.
struct CommitStore {
    FixtureStore s;
    CommitStore() {
        s.configure({"parish-office-ops"});
        std::vector<std::uint64_t> ids;
        for (std::uint64_t id = 1; id <= 21; ++id) {
            // File times rise with the id, one second apart from the epoch, so the order by time
            // agrees with the order by id.
            s.add_item("parish-office-ops", id, "t", "b" + std::to_string(id), static_cast<std::int64_t>(id) * kSec);
            ids.push_back(id);
        }
        s.set_state("parish-office-ops", ids, 22, {});
        // Item 1, the one that will be pruned, gets two result formats, a runner result and its
        // temporary file, so that each kind of leftover is checked. Item 2 gets one result to show
        // that a kept item's files survive.
        write_file(s.root() / "results/parish-office-ops/1.md", "r");
        write_file(s.root() / "results/parish-office-ops/1.csv", "r");
        write_file(s.root() / "results/parish-office-ops/2.md", "r");
        write_file(s.root() / "zelk/runner/parish-office-ops/1.result", "r");
        write_file(s.root() / "zelk/runner/parish-office-ops/.1.result.tmp", "r");
    }
};

TEST(InboxCommit, PrunedFilesGoAfterTheNewState) {
    CommitStore c;
    LoadedInbox in = c.s.load("parish-office-ops", kLoad);
    // Loading this store does not by itself call for a state write, so the flag is set by hand.
    // CleanStateWritesAtMostTheSidecar commits the same store without it and no state is written.
    in.state_dirty = true;
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_TRUE(in.changed);
    const fs::path h = c.s.root() / "inboxes/parish-office-ops/history";
    EXPECT_FALSE(present(h / "1.json"));
    EXPECT_FALSE(present(h / "1.body"));
    EXPECT_FALSE(present(c.s.root() / "results/parish-office-ops/1.md"));
    EXPECT_FALSE(present(c.s.root() / "results/parish-office-ops/1.csv"));
    EXPECT_TRUE(present(c.s.root() / "results/parish-office-ops/2.md"));
    EXPECT_FALSE(present(c.s.root() / "zelk/runner/parish-office-ops/1.result"));
    EXPECT_FALSE(present(c.s.root() / "zelk/runner/parish-office-ops/.1.result.tmp"));
    // Reads the file back from disk, so the check covers what was written and not just the inbox
    // in memory.
    auto state = read_state_in(read_file(c.s.root() / "inboxes/parish-office-ops/state.json"));
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->history_ids.size(), 20u);
    EXPECT_EQ(state->history_ids.front(), 2u);
}

TEST(InboxCommit, FailedStateWriteKeepsEveryFile) {
    CommitStore c;
    LoadedInbox in = c.s.load("parish-office-ops", kLoad);
    in.state_dirty = true;
    // state.json open to others: the writer refuses to replace it.
    ::chmod((c.s.root() / "inboxes/parish-office-ops/state.json").c_str(), 0644);
    // The mode was changed after the load, so the refusal comes from the commit itself.
    auto s = commit_inbox_state(in);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), InboxError::permissions);
    EXPECT_FALSE(in.changed);
    // The state.json on disk still names item 1. Deleting its files before the write succeeded
    // would leave the state pointing at an item that is gone.
    EXPECT_TRUE(present(c.s.root() / "inboxes/parish-office-ops/history/1.json"));
    EXPECT_TRUE(present(c.s.root() / "results/parish-office-ops/1.md"));
    EXPECT_TRUE(present(c.s.root() / "zelk/runner/parish-office-ops/1.result"));
}

TEST(InboxCommit, CleanStateWritesAtMostTheSidecar) {
    CommitStore c;
    LoadedInbox in = c.s.load("parish-office-ops", kLoad);
    // Taken after the load, so anything the load itself wrote is not counted against the commit.
    auto before = tree_marks(c.s.root());
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_FALSE(in.changed);
    EXPECT_EQ(tree_marks(c.s.root()), before) << "an unchanged fresh sidecar is not written";
    // No flag is set for this edit; the commit has to notice by itself that the sidecar differs.
    in.sidecar.run_by = "Cursor";
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_FALSE(in.changed) << "changed reports state.json only";
    EXPECT_TRUE(in.files_changed);
    EXPECT_EQ(c.s.read_sidecar("parish-office-ops").run_by, "Cursor");
    // There are 21 handled items, one over the limit, yet they stay, because pruning goes along
    // with a state write.
    EXPECT_TRUE(present(c.s.root() / "inboxes/parish-office-ops/history/1.json")) << "nothing pruned";
}

}  // namespace
}  // namespace zelk::inbox::testing
