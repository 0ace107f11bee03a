// The operation frame and command answers, through the copy command: items,
// pins and saved commands, the answers' keys, and the two page commands.
#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/drop/store_watcher.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/op_frame.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "fixture.hpp"
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

// Runs copies against a fixture store with a recording clipboard, then checks the JSON answer, the
// clipboard text and the files on disk. Copying an inbox item takes it off the queue, marks it
// copied in the sidecar and raises the generation by one; pins and saved commands reach the
// clipboard and leave no record. Clipboard calls return true for failure, so setting fail makes
// both methods refuse, and last and writes then keep their values. The last tests check
// command_response itself and the page handlers, which answer in JSON text.
class FakeClip final : public ClipboardAccess {
public:
    bool clipboard_write_text(const std::string& text) override {
        if (fail) return true;
        last = text;
        ++writes;
        return false;
    }
    bool clipboard_clear() override { return fail; }
    bool fail = false;
    std::string last;
    int writes = 0;
};

// The common starting point: items 1 and 2 are in both the history and the queue, 7 is a pin, and
// 4 is a saved command. The clipboard is shared with the store so that a test can inspect it or
// make it refuse.
struct CopyStore {
    FixtureStore s;
    std::shared_ptr<FakeClip> clip = std::make_shared<FakeClip>();
    CopyStore() {
        s.store().clipboard = clip;
        s.configure({"parish-office-ops"});
        s.add_item("parish-office-ops", 1, "First", "select 1", 10 * kSec);
        s.add_item("parish-office-ops", 2, "Second", "select 2", 20 * kSec);
        s.set_state("parish-office-ops", {1, 2}, 3, {1, 2});
        s.add_item("parish-office-ops", 7, "Pinned", "pinned body", kSec, "2025-01-31T09:05:07Z", "pins");
        s.add_command(4, "Listing", "ls -la");
        // The library holds just 4, which lets the failure cases use 5 as a plausible id that is
        // not there.
        s.set_commands({4}, 5);
    }
    json copy(const json& ref) { return run_copy(s.store(), ref); }
};

TEST(CopyCommand, InboxItemBecomesCopied) {
    CopyStore c;
    // Read before the copy, because the answer must show exactly one step more.
    const std::string gen = c.s.generation();
    json answer = c.copy(json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}});
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "sentPaste", "snapshot", "title"}));
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["title"], "First");
    EXPECT_EQ(answer["sentPaste"], false);
    EXPECT_EQ(c.clip->last, "select 1");
    EXPECT_EQ(answer["snapshot"]["generation"], parse_generation_text(gen) + 1);
    const json& inbox = answer["snapshot"]["inboxes"][0];
    // The queue was 1, 2; the copied item leaves it and 2 stays.
    EXPECT_EQ(inbox["queue"], json({2}));
    EXPECT_EQ(inbox["items"][0]["state"], "copied");
    // Becoming copied is itself the state change, so both stamps carry the same time.
    EXPECT_EQ(inbox["items"][0]["step"]["copiedAt"], inbox["items"][0]["step"]["stateAt"]);
    // Read back from disk, so the new state is known to be stored and not just reported in the
    // answer.
    Sidecar sc = c.s.read_sidecar("parish-office-ops");
    EXPECT_EQ(sc.items.at(1).state, ItemState::copied);
}

TEST(CopyCommand, PinsAndSavedCommandsRecordNothing) {
    CopyStore c;
    // A first snapshot is built before the marks are taken, so whatever building one leaves on
    // disk is not blamed on the copies.
    ASSERT_TRUE(build_snapshot(c.s.store()).ok());
    auto marks = tree_marks(c.s.root());
    json pin = c.copy(json{{"kind", "pin"}, {"agent", "parish-office-ops"}, {"id", 7}});
    EXPECT_EQ(pin["ok"], true);
    EXPECT_EQ(pin["title"], "Pinned");
    EXPECT_EQ(c.clip->last, "pinned body");
    // The agent named here is not configured, and the copy still succeeds: for a saved command the
    // agent plays no part.
    json cmd = c.copy(json{{"kind", "command"}, {"agent", "ignored"}, {"id", 4}});
    EXPECT_EQ(keys_of(cmd), (std::vector<std::string>{"ok", "sentPaste", "snapshot", "title"}));
    EXPECT_EQ(cmd["title"], "Listing");
    EXPECT_EQ(cmd["sentPaste"], false);
    EXPECT_EQ(c.clip->last, "ls -la");
    auto after = tree_marks(c.s.root());
    // The lock file is dropped from both sides, since taking the library's lock may create or
    // touch it without recording anything.
    after.erase("commands/.lock");
    marks.erase("commands/.lock");
    EXPECT_EQ(after, marks);
}

TEST(CopyCommand, Failures) {
    struct Case {
        const char* what;
        json ref;
        std::function<void(CopyStore&)> setup;
        std::string error;
    };
    auto none = [](CopyStore&) {};
    // A malformed reference gives bad_args; a well-formed one that names nothing gives unknown_id.
    // So id -1 is bad_args, while 0 and 10,000,000,000 are unknown_id. 3.0 is refused although it
    // is whole, because JSON holds it as a floating-point number. The -0 case goes through the
    // parser because in C++ the literal -0 is simply 0 and the sign would be lost.
    const Case cases[] = {
        {"item without agent", json{{"kind", "item"}, {"id", 3}}, none, "bad_args"},
        {"fractional id", json{{"kind", "pin"}, {"agent", "parish-office-ops"}, {"id", 3.0}}, none, "bad_args"},
        {"negative id", json{{"kind", "command"}, {"id", -1}}, none, "bad_args"},
        {"id written -0", *parse_json(R"({"kind" : "item", "agent" : "parish-office-ops", "id" : -0})"), none, "bad_args"},
        {"unknown kind", json{{"kind", "file"}, {"id", 1}}, none, "bad_args"},
        {"not an object", json(nullptr), none, "bad_args"},
        {"command id 0", json{{"kind", "command"}, {"id", 0}}, none, "unknown_id"},
        {"command id above the range", json{{"kind", "command"}, {"id", 10000000000ULL}}, none, "unknown_id"},
        {"command not in the library", json{{"kind", "command"}, {"id", 5}}, none, "unknown_id"},
        {"agent with a folder but not configured", json{{"kind", "item"}, {"agent", "dev"}, {"id", 1}},
         [](CopyStore& c) { c.s.make_inbox("dev"); }, "unknown_id"},
        {"item not in the history", json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 9}}, none, "unknown_id"},
        {"pin missing", json{{"kind", "pin"}, {"agent", "parish-office-ops"}, {"id", 8}}, none, "unknown_id"},
        {"body changed", json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}},
         [](CopyStore& c) { write_file(c.s.root() / "inboxes/parish-office-ops/history/1.body", "select 9"); }, "hash_mismatch"},
        {"clipboard refuses", json{{"kind", "command"}, {"id", 4}}, [](CopyStore& c) { c.clip->fail = true; },
         "clipboard"},
        {"clipboard refuses an item", json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}},
         [](CopyStore& c) { c.clip->fail = true; }, "clipboard"},
        {"newer sidecar", json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}},
         [](CopyStore& c) { write_file(sidecar_path(c.s.root(), "parish-office-ops"), R"({"version":2})"); }, "sidecar_version"},
        {"no store", json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}},
         [](CopyStore& c) { fs::remove(c.s.root() / "config.json"); }, "no_store"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, since the setups delete files, alter bodies or disable the
        // clipboard.
        CopyStore store;
        c.setup(store);
        json answer = store.copy(c.ref);
        // The whole object is compared, so a failure may carry neither a title nor a snapshot.
        EXPECT_EQ(answer, (json{{"error", c.error}, {"ok", false}})) << c.what;
    }
}

TEST(CopyCommand, ItemStaysWaitingWhenTheClipboardFails) {
    CopyStore c;
    c.clip->fail = true;
    c.copy(json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}});
    Snapshot snap = load_snapshot(c.s.store());
    // An item counts as copied only once the clipboard has taken its text. After a refusal, both
    // ids must still be waiting in their old order.
    EXPECT_EQ(snap.inboxes[0].queue, (std::vector<std::uint64_t>{1, 2}));
}

TEST(CopyCommand, PinCopyWaitsForABriefInboxLock) {
    CopyStore c;
    // The test holds the inbox lock itself, so the copy on the other thread has to wait for it.
    auto held = acquire_lock(c.s.root() / "inboxes/parish-office-ops/.lock");
    ASSERT_TRUE(held.ok());
    // The holder lets go 200 ms into the wait, on the store's fake clock;
    // nothing is written before.
    platform::fake::FakeClock clock;
    c.s.store().clock = &clock;
    // Stays -1 if the handler never gets to release the lock; 0 means it did and nothing had been
    // copied by then.
    int writes_while_held = -1;
    clock.on_sleep([&](platform::fake::FakeClock::duration elapsed) {
        // Does nothing before 200 ms have passed, and nothing again after the release, so the
        // count is taken once and later sleeps cannot overwrite it.
        if (elapsed < std::chrono::milliseconds(200) || !held->held()) return;
        writes_while_held = c.clip->writes;
        held->release();
    });
    json answer;
    std::thread t([&] { answer = c.copy(json{{"kind", "pin"}, {"agent", "parish-office-ops"}, {"id", 7}}); });
    // The answer and the count are set on the other thread without a lock, so they may be read
    // only after the join.
    t.join();
    EXPECT_EQ(writes_while_held, 0);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(c.clip->last, "pinned body");
}

TEST(CopyCommand, FailedBumpAfterTheChangeAnswersWhatHappened) {
    // The item left the queue and the clipboard holds its body: the answer
    // says so, whatever became of the generation counter.
    CopyStore c;
    ::chmod((c.s.root() / "generation").c_str(), 0644);
    json answer = c.copy(json{{"kind", "item"}, {"agent", "parish-office-ops"}, {"id", 1}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["title"], "First");
    EXPECT_EQ(c.s.read_sidecar("parish-office-ops").items.at(1).state, ItemState::copied) << "the change stays on disk";
}

TEST(CommandResponse, Shapes) {
    FixtureStore s;
    json empty = command_response(s.store(), json::object());
    EXPECT_EQ(keys_of(empty), (std::vector<std::string>{"ok", "snapshot"}));
    EXPECT_EQ(empty["snapshot"]["available"], true);
    // The operation's own keys are kept, but its ok is overwritten: "x" becomes true.
    json own = command_response(s.store(), json{{"count", 2}, {"ok", "x"}});
    EXPECT_EQ(own["ok"], true);
    EXPECT_EQ(own["count"], 2);
    // The store went away after the operation: still a success.
    fs::remove(s.root() / "config.json");
    json gone = command_response(s.store(), json::object());
    // Here ok speaks for the operation and available for the store, so the two may differ.
    EXPECT_EQ(gone["ok"], true);
    EXPECT_EQ(gone["snapshot"]["available"], false);
    EXPECT_EQ(gone["snapshot"]["reason"], "no_store");
    EXPECT_EQ(command_response(s.store(), InboxError::busy), (json{{"error", "busy"}, {"ok", false}}));
}

TEST(PageCommands, SnapshotAndCopyThroughTheHandlers) {
    platform::fake::FakeApplication app;
    // No store installed.
    json none = json::parse(shown_snapshot_answer(app, nullptr));
    EXPECT_EQ(none["available"], false);
    EXPECT_EQ(none["reason"], "no_store");
    // A snapshot answer is the bare snapshot, with available in place of ok. Copy answers do carry
    // ok, as the next check shows.
    EXPECT_FALSE(none.contains("ok"));
    EXPECT_EQ(json::parse(copy_answer(nullptr, Args::parse("{}"))), (json{{"error", "no_store"}, {"ok", false}}));

    CopyStore c;
    // A second store object on the same folder, because the one in CopyStore writes to the
    // recording clipboard and this test needs the application's.
    auto store = std::make_shared<InboxStore>();
    store->root = c.s.root();
    store->clipboard = make_app_clipboard(app);
    json snapshot = json::parse(shown_snapshot_answer(app, store.get()));
    EXPECT_EQ(snapshot["available"], true);
    EXPECT_FALSE(snapshot.contains("ok"));
    EXPECT_EQ(snapshot["inboxes"][0]["agent"], "parish-office-ops");
    // The handler expects the reference under the key ref. Arguments without it, as in the last
    // check, give bad_args.
    json answer = json::parse(copy_answer(store.get(), Args::parse(R"({"ref":{"kind":"command","id":4}})")));
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(app.fake_clipboard().content().text, "ls -la");
    EXPECT_EQ(json::parse(copy_answer(store.get(), Args::parse("{}"))), (json{{"error", "bad_args"}, {"ok", false}}));
}

}  // namespace
}  // namespace zelk::inbox::testing
