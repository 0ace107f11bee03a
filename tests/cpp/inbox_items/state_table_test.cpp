// The native state table: every state an item can be in against every
// operation that moves items (the six steps, approve, send note and copy),
// with the next state or the error; then what each step writes and removes.
#include "../common/child_process.hpp"
#include "agent_inbox/drop/store_watcher.hpp"
#include "items_fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

// The first six are the steps. Their op_name text is sent to run_step as the action, so renaming
// one there changes what the test asks for.
enum class Op { done, reopen, undo_note, take_back, discard, remove_result, approve, note, copy };

// This order gives the columns of kTable: an operation moved or added here needs the same change
// in each row.
constexpr Op kOps[] = {Op::done,          Op::reopen,  Op::undo_note, Op::take_back, Op::discard,
                       Op::remove_result, Op::approve, Op::note,      Op::copy};

const char* op_name(Op op) {
    switch (op) {
        case Op::done: return "done";
        case Op::reopen: return "reopen";
        case Op::undo_note: return "undo_note";
        case Op::take_back: return "take_back";
        case Op::discard: return "discard";
        case Op::remove_result: return "remove_result";
        case Op::approve: return "approve";
        case Op::note: return "note";
        case Op::copy: return "copy";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return "?";
}

// Gives the table one way to call four different entry points; the note's kind and text are fixed
// because only the state change matters here.
json apply(ItemsStore& st, Op op, std::uint64_t id) {
    switch (op) {
        // Approve takes a list of ids, and the braces make one: id 3 becomes [3].
        case Op::approve: return st.approve(json{id});
        case Op::note: return st.note(id, "note", "Please check the filter");
        case Op::copy: return st.copy(id);
        default: return st.step(id, op_name(op));
    }
}

// The next state's name, or the error.
struct Row {
    const char* what;
    ItemSetup setup;
    // A row with fewer than nine texts would leave null pointers at its end, and the test builds a
    // std::string from each.
    const char* after[9];  // in the order of kOps
};

// Compared as text with a std::string, not by address, so a cell spelled out as "bad_state" would
// work as well.
constexpr const char* B = "bad_state";

// Read a row with kOps beside it: for waiting, the eighth cell is the note and gives "sent". Copy
// succeeds in each row but changes the state only of a waiting item. A done item with a result
// cannot be reopened, while one without can; remove_result takes it to copied instead.
const Row kTable[] = {
    {"waiting", ItemSetup::waiting, {"done", B, B, B, B, B, "approved", "sent", "copied"}},
    {"copied", ItemSetup::copied, {"done", B, B, B, B, B, B, B, "copied"}},
    {"copied without an entry", ItemSetup::copied_no_entry, {"done", B, B, B, B, B, B, B, "copied"}},
    {"sent within the undo window", ItemSetup::sent, {B, B, "waiting", B, B, B, B, B, "sent"}},
    {"approved", ItemSetup::approved, {B, B, B, "waiting", B, B, B, B, "approved"}},
    {"running", ItemSetup::running, {B, B, B, "waiting", B, B, B, B, "running"}},
    {"review", ItemSetup::review, {B, B, B, B, "waiting", B, B, B, "review"}},
    {"done", ItemSetup::done, {B, "waiting", B, B, B, B, B, B, "done"}},
    {"done with a result", ItemSetup::done_result, {B, B, B, B, B, "copied", B, B, "done"}},
    {"copied with a result", ItemSetup::copied_result, {"done", B, B, B, B, "copied", B, B, "copied"}},
};

TEST(ItemStateTable, EveryStateAgainstEveryOperation) {
    // An id from the middle, so that requeueing is tested for its place: with 1, 2, 4, 5, 6
    // queued, a step that appended 3 would fail the sorted check below.
    constexpr std::uint64_t id = 3;
    for (const Row& row : kTable) {
        for (std::size_t i = 0; i < std::size(kOps); ++i) {
            const Op op = kOps[i];
            const std::string expect = row.after[i];
            SCOPED_TRACE(std::string(row.what) + " x " + op_name(op));
            // A new store for each of the 90 pairs, so no operation sees what an earlier one left.
            ItemsStore st;
            st.put(id, row.setup);
            // Taken after the setup has settled, so that a difference later can come only from the
            // operation, not from a first lock file or cache.
            const auto before = st.settled_marks();
            // Must be read before apply, as the check on copiedAt at the end depends on where the
            // item started.
            const ItemState state_before = st.state_of(id);
            json answer = apply(st, op, id);
            if (expect == B) {
                // The whole answer is compared, so an extra member such as a snapshot would fail
                // too.
                EXPECT_EQ(answer, (json{{"error", "bad_state"}, {"ok", false}}));
                EXPECT_EQ(tree_marks(st.s.root()), before) << "a refused step writes nothing";
                continue;
            }
            // Fatal, because the checks on state and queue mean nothing after an error; it ends
            // the test, leaving the remaining pairs untried.
            ASSERT_EQ(outcome(answer), "ok") << answer.dump();
            EXPECT_EQ(item_state_str(st.state_of(id)), expect);
            // An item is queued exactly while it is waiting.
            const auto queue = st.queue_now();
            const bool queued = std::find(queue.begin(), queue.end(), id) != queue.end();
            EXPECT_EQ(queued, expect == "waiting");
            EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end()));
            // None of the other setups writes copiedAt, so a value found here could only come from
            // this copy.
            if (op == Op::copy && state_before != ItemState::waiting && state_before != ItemState::copied) {
                EXPECT_FALSE(st.entry_now(id).copied_at.has_value()) << "the record is not touched";
            }
        }
    }
}

// The fields each step writes and clears, and the files it removes.
TEST(ItemSteps, FieldsAndFiles) {
    const std::string now = format_timestamp_ms(kNow);
    {
        SCOPED_TRACE("done on a waiting item leaves the queue and bumps the generation");
        ItemsStore st;
        // Read before the step, as the test needs the exact distance: one change of the queue
        // moves the counter by one.
        const auto gen = parse_generation_text(st.s.generation());
        EXPECT_EQ(outcome(st.step(2, "done")), "ok");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.done_at, now);
        EXPECT_EQ(e.state_at, now);
        EXPECT_EQ(e.sha256, st.metas[1].sha256);
        EXPECT_EQ(parse_generation_text(st.s.generation()), gen + 1);
        // Compares the complete file: the history keeps 2 and the next id stays 7, while only the
        // queue loses the item.
        EXPECT_EQ(read_file(st.s.root() / "inboxes/ops/state.json"), write_state_json(st.history(), 7, std::vector<std::uint64_t>{1, 3, 4, 5, 6}));
    }
    {
        SCOPED_TRACE("done on a copied item changes the record alone: no generation bump");
        ItemsStore st;
        st.put(2, ItemSetup::copied);
        // Read after put(), so that writes made by the setup are not taken for the step's own.
        const std::string gen = st.s.generation();
        EXPECT_EQ(outcome(st.step(2, "done")), "ok");
        EXPECT_EQ(st.entry_now(2).copied_at, "2025-01-31T09:05:30.000Z");
        EXPECT_EQ(st.s.generation(), gen);
    }
    {
        SCOPED_TRACE("reopen keeps copiedAt, clears doneAt, requeues at its ascending place");
        ItemsStore st;
        st.put(2, ItemSetup::done);
        // Changes memory only; the put() of item 4 below writes it to disk. Placed after that
        // call, the line would have no effect without another write().
        st.sidecar.items[2].copied_at = "2025-01-31T09:05:10.000Z";
        st.put(4, ItemSetup::done);
        EXPECT_EQ(outcome(st.step(2, "reopen")), "ok");
        // Item 2 returns between 1 and 3, and the other done item, 4, stays out.
        EXPECT_EQ(st.queue_now(), (std::vector<std::uint64_t>{1, 2, 3, 5, 6}));
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.done_at, std::nullopt);
        EXPECT_EQ(e.copied_at, "2025-01-31T09:05:10.000Z");
        EXPECT_EQ(e.state_at, now);
    }
    {
        SCOPED_TRACE("undo_note removes the last note only");
        ItemsStore st;
        st.put(2, ItemSetup::sent);
        EXPECT_EQ(outcome(st.step(2, "undo_note")), "ok");
        Entry e = st.entry_now(2);
        // Fatal, so that notes[0] is not read from an empty list.
        ASSERT_EQ(e.notes.size(), 1u);
        EXPECT_EQ(e.notes[0].text, "older");
    }
    // Pairs a step that returns an item to waiting with a state it accepts and two runner files it
    // has to remove.
    struct Returned {
        const char* action;
        ItemSetup setup;
        const char* runner_files[2];
    };
    for (const Returned& r : {Returned{"take_back", ItemSetup::running, {"2.running", ".2.result.tmp"}},
                              Returned{"discard", ItemSetup::review, {"2.result", "2.running"}}}) {
        SCOPED_TRACE(std::string(r.action) + " clears the runner fields and removes the runner files after the commit");
        ItemsStore st;
        st.put(2, r.setup);
        // put() sets only the entry's fields, so the files are made here; without them the checks
        // for their absence would pass for a step that removes nothing.
        for (const char* name : r.runner_files) write_file(st.runner_dir() / name, "runner output");
        EXPECT_EQ(outcome(st.step(2, r.action)), "ok");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.run_by, std::nullopt);
        EXPECT_EQ(e.approved_at, std::nullopt);
        EXPECT_EQ(e.running_at, std::nullopt);
        EXPECT_EQ(e.review_at, std::nullopt);
        for (const char* name : r.runner_files) EXPECT_FALSE(present(st.runner_dir() / name)) << name;
    }
    {
        SCOPED_TRACE("remove_result on a done item: copied, doneAt kept, the result file gone, no bump");
        ItemsStore st;
        st.put(2, ItemSetup::done_result);
        // The item is out of the queue before and after this step, so the counter must keep this
        // value.
        const std::string gen = st.s.generation();
        // Proves the file was there, or its absence afterwards would show nothing.
        ASSERT_TRUE(present(st.result_file(2)));
        EXPECT_EQ(outcome(st.step(2, "remove_result")), "ok");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.state, ItemState::copied);
        EXPECT_EQ(e.done_at, "2025-01-31T09:05:30.000Z");
        EXPECT_EQ(e.result, std::nullopt);
        EXPECT_FALSE(present(st.result_file(2)));
        EXPECT_EQ(st.s.generation(), gen);
    }
    {
        SCOPED_TRACE("remove_result on a copied item keeps its state and stateAt");
        ItemsStore st;
        st.put(2, ItemSetup::copied_result);
        EXPECT_EQ(outcome(st.step(2, "remove_result")), "ok");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.state, ItemState::copied);
        // Still the time from entry(), not kNow: the item was copied already, so its state did not
        // change.
        EXPECT_EQ(e.state_at, "2025-01-31T09:05:07.000Z");
        EXPECT_FALSE(present(st.result_file(2)));
    }
}

// What a copy writes: only a waiting or a copied item's record changes, and
// only leaving the queue bumps the generation.
TEST(ItemCopy, RecordsAndGeneration) {
    {
        SCOPED_TRACE("a repeated copy renews copiedAt alone");
        ItemsStore st;
        st.put(2, ItemSetup::copied);
        const std::string gen = st.s.generation();
        ASSERT_EQ(outcome(st.copy(2)), "ok");
        EXPECT_EQ(st.clip->last, "select 2");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.state_at, "2025-01-31T09:05:07.000Z");
        ASSERT_TRUE(e.copied_at.has_value());
        // The copy ran without the fixed clock, so the new time is not known; the test can only
        // ask that it differs from the one put() wrote.
        EXPECT_NE(*e.copied_at, "2025-01-31T09:05:30.000Z");
        EXPECT_EQ(st.s.generation(), gen);
    }
    {
        SCOPED_TRACE("an item without an entry outside the queue gets one: stateAt from its record");
        ItemsStore st;
        st.put(2, ItemSetup::copied_no_entry);
        ASSERT_EQ(outcome(st.copy(2)), "ok");
        Entry e = st.entry_now(2);
        EXPECT_EQ(e.state, ItemState::copied);
        // This block wrote no entry, so the time can only have come from the item's own record,
        // not from the moment of the copy.
        EXPECT_EQ(e.state_at, "2025-01-31T09:05:07.000Z");
        EXPECT_TRUE(e.copied_at.has_value());
        EXPECT_EQ(e.sha256, st.metas[1].sha256);
    }
    {
        SCOPED_TRACE("a done item is copied and its record left as it is");
        ItemsStore st;
        st.put(2, ItemSetup::done);
        const Entry before = st.entry_now(2);
        const std::string gen = st.s.generation();
        ASSERT_EQ(outcome(st.copy(2)), "ok");
        EXPECT_EQ(st.clip->last, "select 2");
        // Compares entire entries, so this also shows that no copiedAt was added to the done item.
        EXPECT_EQ(st.entry_now(2), before);
        EXPECT_EQ(st.s.generation(), gen);
    }
    {
        SCOPED_TRACE("a body file that is gone");
        ItemsStore st;
        // Only the text goes, while the item's record and its place in the queue remain. The copy
        // must then fail before it moves the item, which the state check below confirms.
        fs::remove(st.s.root() / "inboxes/ops/history/2.body");
        EXPECT_EQ(outcome(st.copy(2)), "io");
        EXPECT_EQ(st.state_of(2), ItemState::waiting);
    }
}

// A store root that cannot be written (its generation counter with it):
// the copy still reaches the clipboard and the item leaves the queue, so the
// answer must say the copy happened, not that it failed.
TEST(ItemCopy, ReadOnlyStoreRootAnswersWhatHappened) {
    // Root passes over permission bits, so under root itself the chmod below would block nothing.
    if (!can_run_as_other_user()) GTEST_SKIP() << "needs root to run the copy as another user";
    ItemsStore st;
    st.settled_marks();  // the root's lock file exists, as in any store in use
    const std::string gen = st.s.generation();
    // Mode 0500 forbids creating or renaming entries directly in the root, while the folders below
    // keep their own modes. That is why the item's change can be written and the counter's cannot.
    ASSERT_EQ(::chmod(st.s.root().c_str(), 0500), 0);
    // The callback reports by number, and the parent compares it with 0; the message at that
    // comparison has to be kept in step with the returns.
    const int child = run_as_other_user(st.s.root().parent_path(), [&] {
        const json answer = st.copy(2);
        if (outcome(answer) != "ok") return 1;
        // The defaults are chosen to fail: a missing title reads as "" and a missing sentPaste as
        // true, so both must really be in the answer.
        if (answer.value("title", "") != "Step 2" || answer.value("sentPaste", true)) return 2;
        if (st.clip->last != "select 2") return 3;
        if (!answer.contains("snapshot")) return 4;
        return 0;
    });
    // The mode goes back before the store is read again below.
    ASSERT_EQ(::chmod(st.s.root().c_str(), 0700), 0);
    EXPECT_EQ(child, 0) << "1: not ok, 2: title, 3: clipboard, 4: no snapshot";
    EXPECT_EQ(st.state_of(2), ItemState::copied);
    const auto queue = st.queue_now();
    EXPECT_EQ(std::count(queue.begin(), queue.end(), 2u), 0);
    EXPECT_EQ(st.s.generation(), gen) << "the counter could not be raised";
}

// The same for every operation whose change moves the item in or out of
// the queue: once the change is on disk, a generation counter that cannot
// be raised must not turn the answer into an error.
TEST(ItemOps, ReadOnlyStoreRootAnswersWhatHappened) {
    if (!can_run_as_other_user()) GTEST_SKIP() << "needs root to run the operations as another user";
    struct Case {
        Op op;
        ItemSetup from;
        ItemState to;
        bool queued;  // afterwards
    };
    // Copy has its own test above, and remove_result is left out because it does not touch the
    // queue. Reopen starts from a done item without a result, since with one it would be refused.
    const Case cases[] = {
        {Op::done, ItemSetup::waiting, ItemState::done, false},
        {Op::reopen, ItemSetup::done, ItemState::waiting, true},
        {Op::undo_note, ItemSetup::sent, ItemState::waiting, true},
        {Op::take_back, ItemSetup::approved, ItemState::waiting, true},
        {Op::discard, ItemSetup::review, ItemState::waiting, true},
        {Op::approve, ItemSetup::waiting, ItemState::approved, false},
        {Op::note, ItemSetup::waiting, ItemState::sent, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(op_name(c.op));
        ItemsStore st;
        st.put(3, c.from);
        st.settled_marks();
        const std::string gen = st.s.generation();
        ASSERT_EQ(::chmod(st.s.root().c_str(), 0500), 0);
        const int child = run_as_other_user(st.s.root().parent_path(), [&] {
            const json answer = apply(st, c.op, 3);
            if (outcome(answer) != "ok") return 1;
            if (!answer.contains("snapshot")) return 2;
            return 0;
        });
        ASSERT_EQ(::chmod(st.s.root().c_str(), 0700), 0);
        EXPECT_EQ(child, 0) << "1: not ok, 2: no snapshot";
        EXPECT_EQ(st.state_of(3), c.to);
        const auto queue = st.queue_now();
        // Counts instead of searching, so an item queued twice fails as well.
        EXPECT_EQ(std::count(queue.begin(), queue.end(), 3u), c.queued ? 1 : 0);
        EXPECT_EQ(st.s.generation(), gen) << "the counter could not be raised";
    }
}

// A snapshot build that files a drop on such a root: the drop is taken in
// and the build returns the snapshot that lists it, the counter left where
// it was; the watcher still sees the change on its next pass.
TEST(SnapshotBuild, ReadOnlyStoreRootFilesADrop) {
    if (!can_run_as_other_user()) GTEST_SKIP() << "needs root to run the build as another user";
    ItemsStore st;
    st.settled_marks();
    const std::string gen = st.s.generation();
    // Letters, a dash and an emoji outside ASCII: the title is later compared byte for byte, so it
    // must survive the way from the drop file to the snapshot.
    const std::string title = "Rota für das Gemeindehaus — Café am Sonntag 📅";
    const fs::path drop = st.s.root() / "zelk" / "drop" / kAgent / "2025-02-01-parish-rota.json";
    write_file(drop, json{{"version", 1}, {"title", title}, {"body", "SELECT name FROM volunteers WHERE day = 'So'"}}.dump());
    // Taken after the drop is written and before the build. Taken earlier, the drop file itself
    // could account for the difference, and code 4 would prove nothing.
    const std::string seen = store_fingerprint(st.s.root());
    ASSERT_EQ(::chmod(st.s.root().c_str(), 0500), 0);
    const int child = run_as_other_user(st.s.root().parent_path(), [&] {
        auto built = build_snapshot(st.s.store());
        if (!built) return 1;
        const InboxView* ops = nullptr;
        // The pointer refers into built, so it is used only while that result is alive in this
        // callback.
        for (const InboxView& v : built->inboxes)
            if (v.agent == kAgent) ops = &v;
        if (!ops || ops->error) return 2;
        const auto filed = std::find_if(ops->items.begin(), ops->items.end(),
                                        [&](const ItemView& i) { return i.title == title; });
        // Being listed is not enough: a new item also has to be waiting in the queue.
        if (filed == ops->items.end() || !filed->queued) return 3;
        if (store_fingerprint(st.s.root()) == seen) return 4;
        return 0;
    });
    ASSERT_EQ(::chmod(st.s.root().c_str(), 0700), 0);
    EXPECT_EQ(child, 0) << "1: the build failed, 2: no inbox or an error, 3: the drop not listed, "
                           "4: the watcher would not see the change";
    EXPECT_FALSE(present(drop));
    const auto queue = st.queue_now();
    // The six items of the fixture and the drop, so 7.
    EXPECT_EQ(queue.size(), ItemsStore::kItems + 1);
    EXPECT_EQ(st.s.generation(), gen) << "the counter could not be raised";
}

// Faults beyond the plain rules.
TEST(ItemSteps, RefusalsChangeNothing) {
    {
        SCOPED_TRACE("requeueing steps with 30 items queued answer queue_cap");
        // One setup for each step that returns an item to waiting; the action is chosen from it
        // below.
        for (ItemSetup setup : {ItemSetup::done, ItemSetup::sent, ItemSetup::approved, ItemSetup::review}) {
            ItemsStore st;
            st.put(2, setup);
            // 30 more waiting items.
            for (std::uint64_t id = 100; id < 130; ++id) {
                // These records land at index 6 and up, so entry() cannot be used for ids 100 to
                // 129.
                st.metas.push_back(st.s.add_item(kAgent, id, "More", "x" + std::to_string(id), id * kSec));
                st.queue.insert(id);
            }
            // put() already took 2 out. With 1, 3, 4, 5 and 6 gone as well, exactly the 30 new
            // items are left, and the step would make item 2 the 31st.
            st.queue.erase(1);
            st.queue.erase(3);
            st.queue.erase(4);
            st.queue.erase(5);
            st.queue.erase(6);
            std::vector<std::uint64_t> history = st.history();
            for (std::uint64_t id = 100; id < 130; ++id) history.push_back(id);
            // Set directly, because write() would put back a history of 1 to 6 without the new
            // ids. The next id, 130, lies just above the highest one in use. Item 2's entry is on
            // disk since put().
            st.s.set_state(kAgent, history, 130, std::vector<std::uint64_t>(st.queue.begin(), st.queue.end()));
            const auto before = st.settled_marks();
            const char* action = setup == ItemSetup::done       ? "reopen"
                                 : setup == ItemSetup::sent     ? "undo_note"
                                 : setup == ItemSetup::approved ? "take_back"
                                                            : "discard";
            EXPECT_EQ(outcome(st.step(2, action)), "queue_cap") << action;
            EXPECT_EQ(tree_marks(st.s.root()), before) << action;
        }
    }
    {
        SCOPED_TRACE("undo_note at the end of the window, and with no readable window");
        ItemsStore st;
        st.put(2, ItemSetup::sent);
        // The end is exclusive: a window until kNow is already closed at kNow, while the kNow + 1
        // that put() writes is still open.
        st.sidecar.items[2].notes.back().undoable_until = format_timestamp_ms(kNow);
        st.put(3, ItemSetup::sent);
        // A time that cannot be read counts as a closed window, so the note stays.
        st.sidecar.items[3].notes.back().undoable_until = "soon";
        // The put() of item 3 has written the change to item 2, but the change to item 3 needs
        // this call.
        st.write();
        EXPECT_EQ(outcome(st.step(2, "undo_note")), "bad_state");
        EXPECT_EQ(outcome(st.step(3, "undo_note")), "bad_state");
    }
    {
        SCOPED_TRACE("an id missing from the history is unknown even with an entry left for it");
        ItemsStore st;
        st.put(2, ItemSetup::done);
        // Takes 2 out of the history on disk and leaves its entry in the sidecar, so the history
        // alone decides whether an id is known.
        st.s.set_state(kAgent, {1, 3, 4, 5, 6}, 7, {1, 3, 4, 5, 6});
        EXPECT_EQ(outcome(st.step(2, "reopen")), "unknown_id");
    }
    {
        SCOPED_TRACE("a sidecar of a newer version is never written over");
        ItemsStore st;
        // Written past the fixture's own sidecar, so no put() or write() may follow: it would
        // replace this text with the older version.
        write_file(sidecar_path(st.s.root(), kAgent), R"({"version": 2, "runBy": "Cursor"})");
        const auto before = st.settled_marks();
        EXPECT_EQ(outcome(st.step(2, "done")), "sidecar_version");
        EXPECT_EQ(outcome(st.approve(json{2})), "sidecar_version");
        EXPECT_EQ(outcome(st.note(2, "note", "x")), "sidecar_version");
        // One comparison covers the three refused operations above.
        EXPECT_EQ(tree_marks(st.s.root()), before);
    }
}

TEST(ItemSteps, Arguments) {
    struct Case {
        const char* what;
        json args;
        const char* expect;
    };
    // The rows fix an order of tests: types first, then the id's range, then the action's name. So
    // id 0 with "nap" is unknown_id, but id 0 with the number 3 as action is bad_args. 5.0 is
    // refused although its value is whole, because it is a floating point number.
    const Case cases[] = {
        {"no arguments", json::object(), "bad_args"},
        {"id null", json{{"agent", "ops"}, {"id", nullptr}, {"action", "done"}}, "bad_args"},
        {"id 0", json{{"agent", "ops"}, {"id", 0}, {"action", "done"}}, "unknown_id"},
        {"id 10,000,000,000", json{{"agent", "ops"}, {"id", 10'000'000'000ULL}, {"action", "done"}}, "unknown_id"},
        {"id 5.0", json{{"agent", "ops"}, {"id", 5.0}, {"action", "done"}}, "bad_args"},
        {"id -1", json{{"agent", "ops"}, {"id", -1}, {"action", "done"}}, "bad_args"},
        {"id as text", json{{"agent", "ops"}, {"id", "2"}, {"action", "done"}}, "bad_args"},
        {"agent a number", json{{"agent", 1}, {"id", 2}, {"action", "done"}}, "bad_args"},
        {"action in capitals", json{{"agent", "ops"}, {"id", 2}, {"action", "Done"}}, "bad_args"},
        {"id range before the action's name", json{{"agent", "ops"}, {"id", 0}, {"action", "nap"}}, "unknown_id"},
        {"action's type before the id's range", json{{"agent", "ops"}, {"id", 0}, {"action", 3}}, "bad_args"},
        {"agent not configured", json{{"agent", "dev"}, {"id", 2}, {"action", "done"}}, "unknown_id"},
        {"id not in the history", json{{"agent", "ops"}, {"id", 9}, {"action", "done"}}, "unknown_id"},
    };
    for (const auto& c : cases) {
        ItemsStore st;
        // An absent key and a null both become nullopt, so the first two rows reach run_step in
        // the same form for the id.
        auto get = [&](const char* key) -> std::optional<json> {
            auto it = c.args.find(key);
            if (it == c.args.end() || it->is_null()) return std::nullopt;
            return *it;
        };
        json answer = run_step(st.s.store(), get("agent"), get("id"), get("action"), [] { return kNow; });
        EXPECT_EQ(answer, (json{{"error", c.expect}, {"ok", false}})) << c.what;
    }
    {
        // A store as constructed, with no folder given to it.
        InboxStore none;
        EXPECT_EQ(outcome(run_step(none, json("ops"), json(2), json("done"))), "no_store");
        EXPECT_EQ(outcome(run_step(none, json("ops"), json(2), json("nap"))), "bad_args")
            << "arguments are tested before the store";
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
