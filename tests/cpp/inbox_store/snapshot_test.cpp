// The snapshot: its views, its orders, its two serialisations, its failure
// forms, the generation counter, and a second build that changes nothing.
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/timefmt.hpp"
#include "base/json_write.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

// Builds snapshots of whole stores and checks the views, both text forms, the files left on disk
// and the answers given on failure. build_snapshot returns a value or an error, while
// load_snapshot turns a failure into a Snapshot that describes it. A build may write: it folds in
// runner files, groups new items, cleans up and then raises the generation counter. Cases that
// expect no writing therefore build once first and compare tree_marks taken before and after. Lock
// cases run the build in a second thread with a fake clock, so no real time is spent waiting.
std::vector<std::string> keys_of(const ordered_json& o) {
    std::vector<std::string> out;
    for (const auto& [k, v] : o.items()) out.push_back(k);
    return out;
}

// Null when the agent has no view. The pointer leads into s and is valid as long as the snapshot
// is.
const InboxView* view_of(const Snapshot& s, const std::string& agent) {
    for (const auto& v : s.inboxes)
        if (v.agent == agent) return &v;
    return nullptr;
}

Entry entry(ItemState st, std::string at = "2025-01-31T10:00:00.000Z") {
    Entry e;
    e.state = st;
    e.state_at = std::move(at);
    return e;
}

// A store with two inboxes, items in several states, a run, a runner's
// result, a stored result, pins with a hot key and saved commands.
struct Populated {
    FixtureStore s;
    // Leaves work for the first build on purpose: item 3 has both runner files, and items 5 and 6
    // lie above last_seen_id. Later builds should find nothing more to do.
    Populated() {
        s.configure({"parish-office-ops", "dev"},
                    json{{"runners", {"Cursor"}},
                         {"hotkeys",
                          {{"inboxes", {{"dev", {{"display", "Cmd+Opt+1"}}}}},
                           {"pins", {{"parish-office-ops", {{"2", {{"display", "Cmd+Opt+P"}}}}}}}}}});
        write_file(s.root() / "zelk/agents.json", R"({"agents":{"parish-office-ops":{"name":"Operations"}}})");
        // Meta times of 1,001 to 1,004 s keep these items apart, although their titles share the
        // prefix "Deploy". Items 5 and 6 are 2 ms apart and so become a run.
        for (std::uint64_t id = 1; id <= 4; ++id)
            s.add_item("parish-office-ops", id, "Deploy: step " + std::to_string(id), "body " + std::to_string(id),
                       (1000 + static_cast<std::int64_t>(id)) * kSec);
        // Items 5 and 6 were filed together: one run.
        s.add_item("parish-office-ops", 5, "Fix: a", "five", 2000 * kSec);
        s.add_item("parish-office-ops", 6, "Fix: b", "six", 2000 * kSec + 2'000'000);
        s.set_state("parish-office-ops", {1, 2, 3, 4, 5, 6}, 7, {1, 5, 6});
        Sidecar sc = fresh_sidecar("parish-office-ops");
        sc.run_by = "Cursor";
        // Stops short of 5, so that the build still has to examine items 5 and 6.
        sc.last_seen_id = 4;
        sc.items[2] = entry(ItemState::done);
        sc.items[3] = entry(ItemState::approved);
        Entry with_result = entry(ItemState::done);
        with_result.result = ResultMeta{"results/parish-office-ops/4.md", sha256_hex("r"), 1, "md", "pasted", "me",
                                        Redaction{"off", "", {}, {}}, "2025-01-31T10:00:00.000Z", {}, {}};
        sc.items[4] = with_result;
        s.set_sidecar("parish-office-ops", sc);
        write_file(s.root() / "results/parish-office-ops/4.md", "r");
        write_file(s.root() / "zelk/runner/parish-office-ops/3.running", "");
        write_file(s.root() / "zelk/runner/parish-office-ops/3.result", "done");
        // Pin 2 has a history item with the same id and pin 9 has none, which gives in_history
        // both of its values.
        s.add_item("parish-office-ops", 2, "Pinned two", "pin body", 5 * kSec, "2025-02-01T00:00:00Z", "pins");
        s.add_item("parish-office-ops", 9, "Pinned nine", "pin nine", 5 * kSec, "2025-01-01T00:00:00Z", "pins");
        s.add_item("dev", 1, "dev item", "dev body", 3000 * kSec);
        s.set_state("dev", {1}, 2, {1});
        s.add_command(1, "First command", "ls", "2025-02-01T00:00:00Z");
        s.add_command(3, "Third command", "pwd", "2025-03-01T00:00:00Z");
        // Ids 0 and 8 are listed without a record. The saved list is expected to show just
        // commands 1 and 3.
        s.set_commands({1, 3, 0, 8}, 9);
    }
};

TEST(Snapshot, PopulatedStoreViews) {
    Populated p;
    // Read before the build, since the build raises the counter.
    const std::string gen_before = p.s.generation();
    auto built = build_snapshot(p.s.store());
    ASSERT_TRUE(built.ok()) << built.error();
    const Snapshot& snap = *built;
    EXPECT_TRUE(snap.available);
    EXPECT_EQ(snap.runners, (std::vector<std::string>{"Cursor"}));
    // One step, although the build both folds runner files and forms a run: the counter goes up
    // once for a build and not once for each change.
    EXPECT_EQ(snap.generation, parse_generation_text(gen_before) + 1) << "the runner files changed the store";
    EXPECT_EQ(snap.root, p.s.root().string());
    EXPECT_EQ(snap.agents_path, (p.s.root() / "AGENTS.md").string());
    ASSERT_EQ(snap.inboxes.size(), 2u);
    // "dev" is configured second but comes first in the rail because it holds digit 1. Other cases
    // rely on this order when they index the inboxes.
    EXPECT_EQ(snap.inboxes[0].agent, "dev") << "rail order: digit 1 first";
    EXPECT_EQ(snap.inboxes[0].digit, "1");

    const InboxView& ops = *view_of(snap, "parish-office-ops");
    EXPECT_EQ(ops.name, "Operations");
    EXPECT_EQ(ops.run_by, "Cursor");
    EXPECT_FALSE(ops.error);
    EXPECT_EQ(ops.queue, (std::vector<std::uint64_t>{1, 5, 6}));
    ASSERT_EQ(ops.items.size(), 6u);
    // Item 1 has no entry, so its state follows from its place in the queue.
    EXPECT_EQ(ops.items[0].state, ItemState::waiting);
    EXPECT_FALSE(ops.items[0].step) << "no entry: no step";
    EXPECT_FALSE(ops.items[0].run_id);
    EXPECT_TRUE(ops.items[1].pinned);
    EXPECT_EQ(ops.items[2].state, ItemState::review) << "runner files folded in";
    ASSERT_EQ(ops.runs.size(), 1u);
    EXPECT_EQ(ops.runs[0].id, "r5");
    EXPECT_EQ(ops.runs[0].title, "Fix");
    EXPECT_EQ(ops.runs[0].ids, (std::vector<std::uint64_t>{5, 6}));
    const ItemView& five = ops.items[4];
    EXPECT_EQ(five.run_id, "r5");
    ASSERT_TRUE(five.step);
    // The run id and the digest are fields of the item itself, and the step does not repeat them.
    EXPECT_FALSE(five.step->contains("runId"));
    EXPECT_FALSE(five.step->contains("sha256"));
    EXPECT_EQ((*five.step)["state"], "waiting");

    // Saved: newest first; the pin with the command's time comes after it.
    std::vector<std::string> titles;
    // Read off in order to check the sorting by time. "First command" and "Pinned two" share
    // 2025-02-01T00:00:00Z, and the command wins the tie.
    for (const auto& sv : snap.saved) titles.push_back(sv.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Third command", "First command", "Pinned two", "Pinned nine"}));
    const SavedView& pin2 = snap.saved[2];
    EXPECT_EQ(pin2.hotkey, "Cmd+Opt+P");
    EXPECT_TRUE(pin2.in_history);
    EXPECT_EQ(pin2.origin, "parish-office-ops");
    EXPECT_FALSE(snap.saved[3].in_history);
    // A command belongs to no inbox, so it has no origin.
    EXPECT_FALSE(snap.saved[0].origin);
}

TEST(Snapshot, SecondBuildWritesNothing) {
    Populated p;
    auto first = build_snapshot(p.s.store());
    ASSERT_TRUE(first.ok());
    // Taken after the first build, which still had pending work to write. From here on the tree
    // must stay as it is.
    auto marks = tree_marks(p.s.root());
    BuildStats stats;
    auto second = build_snapshot(p.s.store(), &stats);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(stats.changed);
    EXPECT_EQ(second->generation, first->generation);
    EXPECT_EQ(tree_marks(p.s.root()), marks);
    EXPECT_EQ(serialize_snapshot(*second), serialize_snapshot(*first));

    // A fresh store handle (a new start) rewrites nothing either.
    InboxStore again;
    // Just the root is set, so the result does not rest on anything the first handle held.
    again.root = p.s.root();
    auto third = build_snapshot(again);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(tree_marks(p.s.root()), marks);
}

TEST(Snapshot, KeyOrderInBothForms) {
    Populated p;
    auto built = build_snapshot(p.s.store());
    ASSERT_TRUE(built.ok());
    auto ordered = snapshot_ordered(*built);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(keys_of(*ordered), (std::vector<std::string>{"available", "reason", "error", "generation", "runners",
                                                          "inboxes", "saved", "root", "agentsPath"}));
    // Index 1 is "parish-office-ops", as "dev" leads the rail. It is the inbox with a run to look
    // at.
    const ordered_json& inbox = (*ordered)["inboxes"][1];
    EXPECT_EQ(keys_of(inbox), (std::vector<std::string>{"agent", "name", "avatar", "parked", "hotkey", "digit",
                                                       "runBy", "error", "queue", "items", "runs"}));
    EXPECT_EQ(keys_of(inbox["items"][0]), (std::vector<std::string>{"id", "title", "timestamp", "sha256",
                                                                   "byteLength", "queued", "pinned", "runId",
                                                                   "state", "step"}));
    EXPECT_EQ(keys_of(inbox["runs"][0]), (std::vector<std::string>{"id", "title", "ids", "members"}));
    EXPECT_EQ(keys_of(inbox["runs"][0]["members"][0]), (std::vector<std::string>{"id", "title", "present"}));
    EXPECT_EQ(keys_of((*ordered)["saved"][0]), (std::vector<std::string>{"ref", "title", "origin", "timestamp",
                                                                        "sha256", "byteLength", "hotkey",
                                                                        "inHistory"}));
    // Index 2 is the first pin. Its ref names the agent besides id and kind.
    EXPECT_EQ(keys_of((*ordered)["saved"][2]["ref"]), (std::vector<std::string>{"agent", "id", "kind"}));

    auto text = serialize_snapshot(*built);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("{\"available\":true,\"reason\":null,\"error\":null,\"generation\":"));
    EXPECT_EQ(text->find('\n'), std::string::npos);

    // The command answer's form: the same data, keys sorted at every level.
    auto value = snapshot_value(*built);
    ASSERT_TRUE(value);
    EXPECT_TRUE(value->dump().starts_with("{\"agentsPath\":"));
    // The JSON library compares objects by content, whatever order the keys were written in. The
    // order itself is checked separately, by the start of each text.
    EXPECT_EQ(*value, json::parse(*text));
}

// The snapshot's text is written straight from the records; it must be
// byte for byte what the JSON library writes for the same values, in both
// key orders, whatever bytes the texts hold.
TEST(Snapshot, TextWriterMatchesTheJsonLibrary) {
    Populated p;
    auto built = build_snapshot(p.s.store());
    ASSERT_TRUE(built.ok());
    // A copy, so that the untouched build stays available as the second subject of the comparison
    // below.
    Snapshot snap = *built;
    // Covers characters that JSON must escape, control characters and byte sequences that are not
    // valid UTF-8. The writer has to escape or replace them just as the library does.
    const std::vector<std::string> odd = {
        "Réunion des bénévoles — café ☕ et 🎉 emoji",
        "quote \" backslash \\ slash / tab \t newline \n return \r",
        std::string("controls \x01\x08\x0c\x1f and DEL \x7f"),
        std::string("bad bytes \xff\xfe and a cut \xe2\x82"),
        std::string("an overlong \xc0\xaf and a lone \xed\xa0\x80 surrogate"),
    };
    InboxView& ops = snap.inboxes.front().agent == "ops" ? snap.inboxes.front() : snap.inboxes.back();
    ASSERT_FALSE(ops.items.empty());
    ASSERT_FALSE(ops.runs.empty());
    for (std::size_t i = 0; i < ops.items.size(); ++i) ops.items[i].title = odd[i % odd.size()];
    ops.items[0].run_id = odd[1];
    ops.runs[0].title = odd[2];
    ops.runs[0].members[0].title = odd[3];
    ops.text = nullptr;  // the items changed after the build: written anew
    ops.name = odd[0];
    ops.hotkey = odd[4];
    // Exercises each kind of JSON value: a negative number, the largest unsigned 64-bit number,
    // which neither a signed integer nor a double can hold exactly, a fraction, null, a boolean
    // and empty containers.
    ops.avatar = json{{"kind", "monogram"}, {"text", odd[0]}, {"n", -3}, {"big", 18446744073709551615ULL},
                      {"list", json::array({1, 2.5, odd[3], nullptr, true, json::object(), json::array()})}};
    ops.error = InboxError::sidecar_version;
    ASSERT_FALSE(snap.saved.empty());
    snap.saved[0].title = odd[3];
    snap.saved[0].origin = odd[1];
    snap.runners.push_back(odd[2]);
    snap.root = odd[4];
    snap.reason = odd[0];

    // The first pass takes the snapshot as built, where text kept from the build may be used; the
    // second takes the altered copy.
    for (const Snapshot* s : {&*built, &snap}) {
        auto ordered = snapshot_ordered(*s);
        auto sorted = snapshot_value(*s);
        ASSERT_TRUE(ordered && sorted);
        EXPECT_EQ(serialize_snapshot(*s), write_compact(*ordered));
        // -1 asks for compact text and false leaves non-ASCII characters unescaped. Without the
        // replace handler the library throws on invalid UTF-8 instead of writing a replacement
        // character.
        EXPECT_EQ(serialize_snapshot_sorted(*s), sorted->dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // A second writing of the same views gives the same text (the item lists
    // of an unchanged inbox are written once and kept).
    EXPECT_EQ(serialize_snapshot(*built), serialize_snapshot(*built));
    EXPECT_EQ(serialize_snapshot_sorted(*built), serialize_snapshot_sorted(*built));
}

// Reading the inboxes before the build, outside the locks, writes nothing
// and gives the snapshot a build without it gives.
TEST(Snapshot, WarmingTheRecordsWritesNothing) {
    Populated p;
    auto first = build_snapshot(p.s.store());
    ASSERT_TRUE(first.ok());
    const Dir root(p.s.root());
    // Emptied so that the warming has to read the files and cannot answer from the build above.
    clear_load_caches();
    clear_view_cache();
    // A build would set this unreadable sidecar aside by renaming it. Warming runs outside the
    // locks and must leave it where it is.
    write_file(p.s.root() / "zelk/sidecar/dev.json", "{ not json");
    auto before = tree_marks(p.s.root());
    warm_inbox_records(root, "ops");
    warm_inbox_records(root, "dev");
    // Neither an unknown agent nor a name with a path in it may create anything.
    warm_inbox_records(root, "no-such-agent");
    warm_inbox_records(root, "../escape");
    EXPECT_EQ(tree_marks(p.s.root()), before) << "nothing written, renamed or set aside";
    // Just the views are dropped. The warmed records stay, so that the next build makes its views
    // from them.
    clear_view_cache();
    auto warmed = build_snapshot(p.s.store());
    ASSERT_TRUE(warmed.ok());
    // Now the records go too, and the build after this reads everything from disk for the
    // comparison.
    clear_load_caches();
    clear_view_cache();
    auto cold = build_snapshot(p.s.store());
    ASSERT_TRUE(cold.ok());
    // Takes the snapshot by value, so clearing the counter does not touch the caller's copy. The
    // comparison is about the content, not about how often the store has changed.
    auto without_generation = [](Snapshot s) {
        s.generation = 0;
        return serialize_snapshot(s);
    };
    EXPECT_EQ(without_generation(*warmed), without_generation(*cold));
}

// Two forms of failure: a store that is not there gives available = false with a reason, and one
// that is there but cannot be used gives available = true with an error.
TEST(Snapshot, FailureForms) {
    struct Case {
        const char* what;
        std::function<void(FixtureStore&)> setup;
        bool available;
        std::optional<std::string> reason;
        std::optional<InboxError> error;
    };
    const Case cases[] = {
        {"no config.json", [](FixtureStore& s) { fs::remove(s.root() / "config.json"); }, false, "no_store", {}},
        {"no root at all", [](FixtureStore& s) { s.store().root.reset(); }, false, "no_store", {}},
        {"root open to others", [](FixtureStore& s) { ::chmod(s.root().c_str(), 0750); }, true, {},
         InboxError::permissions},
        {"config not JSON", [](FixtureStore& s) { write_file(s.root() / "config.json", "nope"); }, true, {},
         InboxError::bad_config},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        c.setup(s);
        // load_snapshot gives a Snapshot in each of these cases, so there is no error value to
        // test first.
        Snapshot snap = load_snapshot(s.store());
        EXPECT_EQ(snap.available, c.available) << c.what;
        EXPECT_EQ(snap.reason, c.reason) << c.what;
        EXPECT_EQ(snap.error, c.error) << c.what;
        EXPECT_EQ(snap.generation, 0u) << c.what;
        // A failure carries no partial data: lists, paths and the counter are empty or zero.
        EXPECT_TRUE(snap.inboxes.empty() && snap.saved.empty() && snap.runners.empty()) << c.what;
        EXPECT_FALSE(snap.root || snap.agents_path) << c.what;
        auto text = serialize_snapshot(snap);
        ASSERT_TRUE(text);
        EXPECT_EQ(json::parse(*text)["root"], nullptr);
    }
}

// A build whose change is on disk (here a stale temporary file swept) but
// whose counter cannot be raised (it has group and other bits) answers
// the store as it now is, not a failure; the counter reads as 0.
TEST(Snapshot, CounterThatCannotBeRaisedLeavesTheBuildWhole) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    // Gives the build a change that is on disk before the counter is tried. The clean-up must not
    // be reported as failed because of what follows.
    const fs::path stale = s.root() / ".generation.0123456789abcdef.tmp";
    write_file(stale, "x");
    ::chmod((s.root() / "generation").c_str(), 0644);
    // Kept to show that the file's text stays as it is, even though the snapshot reports 0.
    const std::string gen = s.generation();
    Snapshot snap = load_snapshot(s.store());
    EXPECT_TRUE(snap.available);
    EXPECT_EQ(snap.error, std::nullopt);
    EXPECT_EQ(snap.generation, 0u);
    ASSERT_NE(view_of(snap, "parish-office-ops"), nullptr);
    EXPECT_TRUE(snap.root);
    EXPECT_FALSE(present(stale)) << "the sweep happened";
    EXPECT_EQ(s.generation(), gen) << "the counter was left as it was";
}

TEST(Snapshot, RootLockHeldElsewhereIsIo) {
    FixtureStore s;
    // The lock lives in this variable until the end of the test, so it is still held when the
    // build gives up.
    auto held = acquire_lock(s.root() / ".lock");
    ASSERT_TRUE(held.ok());
    platform::fake::FakeClock clock;
    s.store().clock = &clock;
    Snapshot snap;
    // The build waits in another thread while this one holds the lock. The join orders its writing
    // of snap before the reading below.
    std::thread t([&] { snap = load_snapshot(s.store()); });
    t.join();
    EXPECT_TRUE(snap.available);
    EXPECT_EQ(snap.error, InboxError::io);
    // Tested for equality: by the fake clock the wait ends exactly at the limit, neither earlier
    // nor one more interval later.
    EXPECT_EQ(clock.elapsed(), platform::fake::FakeClock::duration(kLockTimeout));
}

// Four inboxes with different outcomes in one store. Trouble in one of them is reported in its own
// view and leaves the others readable.
TEST(Snapshot, InboxOutcomes) {
    FixtureStore s;
    s.configure({"parish-office-ops", "new", "ahead", "locked"});
    s.add_item("parish-office-ops", 1, "one", "b", kSec);
    s.set_state("parish-office-ops", {1}, 2, {});
    // "new": configured, its folder not there yet, its sidecar naming a runner.
    Sidecar sc = fresh_sidecar("new");
    sc.run_by = "Cursor";
    s.set_sidecar("new", sc);
    // "ahead": a sidecar of a newer version.
    s.add_item("ahead", 1, "one", "b", kSec);
    s.set_state("ahead", {1}, 2, {});
    // The sidecar has runs and an entry for item 1, but none of it is used, since the version is
    // not one this code reads. The item is shown from its records alone: copied and without a
    // step.
    write_file(sidecar_path(s.root(), "ahead"), R"({"version":2,"runs":{"r1":{}},"items":{"1":{}}})");
    s.make_inbox("locked");
    // Holds the lock of this one inbox, so the root lock is still free and the build reaches the
    // other three.
    auto held = acquire_lock(s.root() / "inboxes/locked/.lock");
    ASSERT_TRUE(held.ok());
    platform::fake::FakeClock clock;
    s.store().clock = &clock;
    Snapshot snap;
    std::thread t([&] { snap = load_snapshot(s.store()); });
    t.join();
    ASSERT_EQ(snap.inboxes.size(), 4u);
    EXPECT_EQ(view_of(snap, "parish-office-ops")->items.size(), 1u);
    const InboxView* fresh = view_of(snap, "new");
    EXPECT_FALSE(fresh->error);
    EXPECT_EQ(fresh->run_by, "Cursor");
    // A build does not create the folder merely because the inbox is configured; see
    // DropFileMakesTheInboxFolder for what does.
    EXPECT_FALSE(present(s.root() / "inboxes/new")) << "no drop file, no folder";
    const InboxView* ahead = view_of(snap, "ahead");
    EXPECT_EQ(ahead->error, InboxError::sidecar_version);
    EXPECT_TRUE(ahead->runs.empty());
    ASSERT_EQ(ahead->items.size(), 1u);
    EXPECT_FALSE(ahead->items[0].step);
    EXPECT_EQ(ahead->items[0].state, ItemState::copied);
    // A held inbox lock is reported as busy, unlike the held root lock, which makes the whole
    // snapshot an io failure.
    EXPECT_EQ(view_of(snap, "locked")->error, InboxError::busy);
    EXPECT_EQ(view_of(snap, "locked")->run_by, "me");
}

// The entries of a set-aside sidecar are unknown: while its copy is kept,
// no build removes the result and runner files that those entries named.
TEST(Snapshot, SetAsideSidecarLosesNoFiles) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    s.add_item("parish-office-ops", 1, "one", "b", kSec);
    s.set_state("parish-office-ops", {1}, 2, {});
    write_file(sidecar_path(s.root(), "parish-office-ops"), "{broken");
    write_file(s.root() / "results/parish-office-ops/1.md", "kept");
    auto first = build_snapshot(s.store());
    ASSERT_TRUE(first.ok());
    // Setting the sidecar aside is a change and raises the counter. The second build finds that
    // already done and leaves the counter at 2.
    EXPECT_EQ(first->generation, 2u);
    EXPECT_EQ(read_file(s.root() / "results/parish-office-ops/1.md"), "kept");
    auto second = build_snapshot(s.store());
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->generation, 2u);
    EXPECT_EQ(read_file(s.root() / "results/parish-office-ops/1.md"), "kept");
    // Once the person has dealt with the set-aside copy, clean-up resumes.
    fs::remove(s.root() / "zelk/sidecar/parish-office-ops.json.unreadable");
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    // With the copy gone, the missing entries count as truly absent. No entry names 1.md, so it is
    // removed as a stray result.
    EXPECT_FALSE(present(s.root() / "results/parish-office-ops/1.md"));
}

TEST(Snapshot, GenerationText) {
    struct Case {
        std::string text;
        std::uint64_t value;
    };
    // White space around the number and a plus sign are accepted. Text that is no number, a
    // negative number and a row of 65 ones, far beyond 64 bits, read as 0.
    const Case cases[] = {{"41\n", 41}, {" +7 ", 7}, {"x", 0}, {"-1", 0}, {std::string(65, '1'), 0}};
    for (const auto& c : cases) {
        FixtureStore s;
        write_file(s.root() / "generation", c.text);
        auto snap = build_snapshot(s.store());
        ASSERT_TRUE(snap.ok());
        // The value equals the one in the file, so building this store did not raise the counter.
        EXPECT_EQ(snap->generation, c.value) << c.text;
    }
}

TEST(Snapshot, DropNamePicking) {
    // The first four are to be refused: a hidden file, another extension, a bare extension and one
    // in capitals. "b.json" stands before "a.json" to show that the result is sorted.
    std::vector<std::string> names = {".hidden.json", "note.txt", ".json", "a.JSON", "b.json", "a.json"};
    // Counting from 100 keeps the numbers at three digits, so sorting by text is also sorting by
    // number.
    for (int i = 0; i < 45; ++i) names.push_back("n" + std::to_string(100 + i) + ".json");
    auto picked = pick_drop_names(names);
    ASSERT_EQ(picked.size(), 40u);
    EXPECT_EQ(picked[0], "a.json");
    EXPECT_EQ(picked[1], "b.json");
    // 47 names qualify and 40 are taken: a, b and then 38 of the numbered ones, from n100 to n137.
    EXPECT_EQ(picked.back(), "n137.json");
}

// The table in AGENTS.md is written again when a row changes and left alone otherwise. Without a
// name of its own, an inbox is listed under its agent id.
TEST(Snapshot, AgentsBlockFollowsTheRows) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    const std::string first = read_file(s.root() / "AGENTS.md");
    EXPECT_NE(first.find("|   | parish-office-ops | `parish-office-ops` | Active |"), std::string::npos);
    EXPECT_TRUE(present(s.root() / "zelk/drop/parish-office-ops"));
    // Taken after the first build, which wrote the block and made the drop folder. The second must
    // change neither.
    auto marks = tree_marks(s.root());
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    EXPECT_EQ(tree_marks(s.root()), marks);
    // Alters the name shown in the row and nothing else about the inbox.
    write_file(s.root() / "zelk/agents.json", R"({"agents":{"parish-office-ops":{"name":"Operations"}}})");
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    EXPECT_NE(read_file(s.root() / "AGENTS.md").find("|   | Operations | `parish-office-ops` | Active |"), std::string::npos);
}

TEST(Snapshot, SavedOrderTies) {
    auto view = [](RefKind kind, std::uint64_t id, const char* ts) {
        SavedView v;
        // A command has no agent, so the field stays empty for that kind.
        v.ref = SavedRef{kind, kind == RefKind::command ? "" : "parish-office-ops", id};
        v.timestamp = ts;
        return v;
    };
    std::vector<SavedView> v = {view(RefKind::pin, 3, "2025-01-01T00:00:00Z"),
                                view(RefKind::pin, 8, "2025-01-01T00:00:00Z"),
                                view(RefKind::command, 1, "2025-01-01T00:00:00Z"),
                                view(RefKind::pin, 1, "2025-01-01T00:00:00"),
                                view(RefKind::pin, 2, "2026-01-01T00:00:00Z")};
    sort_saved_views(v);
    std::vector<std::uint64_t> ids;
    for (const auto& x : v) ids.push_back(x.ref.id);
    // Newest first gives pin 2. At equal times the command goes before the pins, and pins go from
    // the higher id to the lower, 8 before 3. Pin 1, whose time lacks the Z, comes last.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{2, 1, 8, 3, 1}));
    // Id 1 occurs twice in the expected list, so the ids alone could not tell the command from the
    // pin.
    EXPECT_EQ(v[1].ref.kind, RefKind::command);
}

}  // namespace
}  // namespace zelk::inbox::testing

namespace zelk::inbox::testing {
namespace {

// A waiting drop file makes the build create the inbox folder, here even when the file is an empty
// JSON object, and the inbox reports no error.
TEST(Snapshot, DropFileMakesTheInboxFolder) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    write_file(s.root() / "zelk/drop/parish-office-ops/1-task.json", "{}");
    ::chmod((s.root() / "zelk/drop/parish-office-ops").c_str(), 0755);
    auto snap = build_snapshot(s.store());
    ASSERT_TRUE(snap.ok());
    struct stat st {};
    // lstat does not follow a link, so the modes checked here are those of the entries themselves.
    ASSERT_EQ(::lstat((s.root() / "inboxes/parish-office-ops/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((s.root() / "zelk/drop/parish-office-ops").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the drop folder loses its group and other bits";
    EXPECT_FALSE(view_of(*snap, "parish-office-ops")->error);
}

TEST(AgentsMd, BlockIsReplacedOrAppended) {
    // Ends with a line feed, which matters for the expected texts below.
    const std::string block = std::string(kAgentsBegin) + "\nrows\n" + std::string(kAgentsEnd) + "\n";
    struct Case {
        const char* what;
        std::optional<std::string> before;
        std::string after;
    };
    // An appended block is set off by one empty line, whether the text ends in two line feeds, one
    // or none. A replaced block takes the line feed after its end marker with it, so "tail" does
    // not move down. An end marker before the begin marker is not a block, so the new one is
    // appended.
    const Case cases[] = {
        {"missing", std::nullopt, block},
        {"blank", std::string("\n  \n"), block},
        {"text ending in an empty line", std::string("# Notes\n\n"), "# Notes\n\n" + block},
        {"text ending in one line feed", std::string("# Notes\n"), "# Notes\n\n" + block},
        {"text without a line feed", std::string("# Notes"), "# Notes\n\n" + block},
        {"an old block", "intro\n" + std::string(kAgentsBegin) + "\nold\n" + std::string(kAgentsEnd) + "\ntail\n",
         "intro\n" + block + "tail\n"},
        {"end marker before the begin marker", std::string(kAgentsEnd) + "\n" + std::string(kAgentsBegin) + "\n",
         std::string(kAgentsEnd) + "\n" + std::string(kAgentsBegin) + "\n\n" + block},
        {"two blocks: the first is replaced",
         std::string(kAgentsBegin) + "a" + std::string(kAgentsEnd) + "x" + std::string(kAgentsBegin) + "b" +
             std::string(kAgentsEnd),
         block + "x" + std::string(kAgentsBegin) + "b" + std::string(kAgentsEnd)},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        fs::remove(s.root() / "AGENTS.md");
        if (c.before) write_file(s.root() / "AGENTS.md", *c.before);
        ASSERT_TRUE(update_agents_md(s.root(), block)) << c.what;
        EXPECT_EQ(read_file(s.root() / "AGENTS.md"), c.after) << c.what;
        // The second call finds its own output and must leave the file untouched; otherwise each
        // build would write AGENTS.md again.
        auto marks = tree_marks(s.root());
        ASSERT_TRUE(update_agents_md(s.root(), block));
        EXPECT_EQ(tree_marks(s.root()), marks) << c.what << ": an unchanged text is not written";
    }
    FixtureStore s;
    // These bytes are not valid UTF-8. The update reports an error instead of treating the file as
    // text.
    write_file(s.root() / "AGENTS.md", "\xff\xfe");
    auto bad = update_agents_md(s.root(), block);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), InboxError::io);
}

}  // namespace
}  // namespace zelk::inbox::testing

namespace zelk::inbox::testing {
namespace {

// Builds from several threads (the watcher and command workers) are
// serialised by the root lock: each sees a whole store, and together they
// change it once.
TEST(Snapshot, ConcurrentBuildsAgree) {
    Populated p;
    // Populated still has work to do, so there is exactly one change for the threads to compete
    // for.
    const std::uint64_t before = parse_generation_text(p.s.generation());
    std::vector<std::thread> threads;
    // Sized before the threads start. Each one writes its own slot, so the vector needs no lock.
    std::vector<std::optional<std::string>> texts(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                auto snap = build_snapshot(p.s.store());
                // Inside the lambda a failed ASSERT ends just this thread's work. The comparison
                // after the join still runs.
                ASSERT_TRUE(snap.ok());
                texts[t] = serialize_snapshot(*snap);
            }
        });
    for (auto& t : threads) t.join();
    // Of the twelve builds, the first to get the lock does the pending work and the others find
    // nothing to change.
    EXPECT_EQ(parse_generation_text(p.s.generation()), before + 1);
    // Each slot holds the text of its thread's last build. The generation is part of it, so the
    // threads must agree on that too.
    for (const auto& t : texts) EXPECT_EQ(t, texts[0]);
}

}  // namespace
}  // namespace zelk::inbox::testing
