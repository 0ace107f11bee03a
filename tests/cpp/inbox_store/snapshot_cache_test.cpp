// Builds over an unchanged store give the inbox descriptions kept from the
// last build; any change of a file or folder they were made from is read
// again. Changed entries get a file time of their own with utimensat, so
// that no case depends on how fine the clock of the file system is.
#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

// Builds snapshots of one small store again and again to see when an inbox description is reused
// and when it is made anew. CachedStore lays out the store; its first build may still write to it,
// the next ones leave a kept description, and then a case makes its change and builds once more.
// Reuse shows in the address of item 2's step: the same object means the same description. The
// settling time and the caches are shared by the whole process, so AllSettled restores the former
// and a case that wants a fresh reading empties the latter. This time is far from the 1,010 to
// 1,030 s given to the items.
constexpr std::int64_t kChangedAt = 4'000 * kSec;

// The reference points into the given snapshot, which must outlive it. A missing inbox is recorded
// as a failure and answered with an empty view, so callers need no null check and item_of then
// finds nothing.
const InboxView& ops_view(const Snapshot& s) {
    for (const auto& v : s.inboxes)
        if (v.agent == "parish-office-ops") return v;
    static const InboxView none;
    ADD_FAILURE() << "no ops inbox";
    return none;
}

// The pointer leads into v.items and is null when the id is absent. Keep the snapshot in a named
// variable while it is used.
const ItemView* item_of(const InboxView& v, std::uint64_t id) {
    for (const auto& i : v.items)
        if (i.id == id) return &i;
    return nullptr;
}

// The kind is compared too, because saved commands carry ids of their own that may equal a pin's.
const SavedView* pin_of(const Snapshot& s, std::uint64_t id) {
    for (const auto& sv : s.saved)
        if (sv.ref.kind == RefKind::pin && sv.ref.id == id) return &sv;
    return nullptr;
}

// Every file counts as settled while a case runs.
struct AllSettled {
    // The threshold is negative by about 31 years, so that a file written this very moment already
    // counts as old enough to be kept.
    AllSettled() { set_cache_settle_ns(-1'000'000'000'000'000'000LL); }
    // The setting outlives the object. Restoring it here also covers a test that leaves early
    // through an ASSERT, so later tests see the normal time.
    ~AllSettled() { set_cache_settle_ns(kCacheSettleNs); }
};

// Inbox "parish-office-ops": items 1-3 (1 approved, 2 done, 3 queued), a pin with a hot
// key, a stored result, a runner that is configured.
struct CachedStore {
    FixtureStore s;
    // Kept as a member so that a case can change one field and write the whole sidecar again.
    Sidecar sc = fresh_sidecar("parish-office-ops");
    // The items are 10 s apart and last_seen_id covers them, so no run is formed. Item 2 matters
    // most: its entry gives it the step whose address the tests compare.
    CachedStore() {
        configure({"Cursor"}, "Cmd+Opt+P");
        for (std::uint64_t id = 1; id <= 3; ++id)
            s.add_item("parish-office-ops", id, "Item " + std::to_string(id), "body " + std::to_string(id),
                       (1000 + 10 * static_cast<std::int64_t>(id)) * kSec);
        s.set_state("parish-office-ops", {1, 2, 3}, 4, {3});
        // Shown in the view while this runner is configured. The case that configures another one
        // in its place expects "me".
        sc.run_by = "Cursor";
        sc.last_seen_id = 3;
        for (auto [id, state] : {std::pair{1, ItemState::approved}, std::pair{2, ItemState::done}}) {
            Entry e;
            e.state = state;
            e.state_at = "2025-01-31T10:00:00.000Z";
            sc.items[static_cast<std::uint64_t>(id)] = e;
        }
        // Names the file written just below, with its digest and its length of 1. A result file
        // that no entry names would be removed by a build.
        sc.items[2].result = ResultMeta{"results/parish-office-ops/2.md", sha256_hex("r"), 1, "md", "pasted", "me",
                                        Redaction{"off", "", {}, {}}, "2025-01-31T10:00:00.000Z", {}, {}};
        s.set_sidecar("parish-office-ops", sc);
        write_file(s.root() / "results/parish-office-ops/2.md", "r");
        // Made up front, so that the runner case adds a file to a folder that already exists.
        make_dirs(s.root() / "zelk/runner/parish-office-ops");
        s.add_item("parish-office-ops", 1, "Pinned one", "pin body", 5 * kSec, "2025-02-01T00:00:00Z", "pins");
    }
    // Both settings are passed each time. A case that is about one of them repeats the old value
    // of the other, so that a single input changes.
    void configure(const std::vector<std::string>& runners, const std::string& pin_key) {
        s.configure({"parish-office-ops"}, json{{"runners", runners},
                                  {"hotkeys",
                                   {{"inboxes", json::object()}, {"pins", {{"parish-office-ops", {{"1", {{"display", pin_key}}}}}}}}}});
    }
    // Uses EXPECT because ASSERT returns without a value and does not compile here. After a
    // failure the empty Snapshot makes ops_view report the missing inbox.
    Snapshot build() {
        auto b = build_snapshot(s.store());
        EXPECT_TRUE(b.ok());
        return b.ok() ? std::move(*b) : Snapshot{};
    }
    fs::path at(const std::string& rel) const { return s.root() / rel; }
    // A new file renamed into its folder, as the store's own writer does.
    void replace(const std::string& rel, const std::string& bytes) {
        // The temporary sits in the target's folder, so the rename swaps the file within one file
        // system. The times are set last because the rename itself gives the folder a new one.
        const fs::path target = at(rel);
        const fs::path temp = target.parent_path() / ".replace.tmp";
        write_file(temp, bytes);
        fs::rename(temp, target);
        set_mtime_ns(target, kChangedAt);
        set_mtime_ns(target.parent_path(), kChangedAt);
    }
};

// Both snapshots are alive during the comparison, so equal addresses mean one shared object and
// not memory that was freed and used again.
TEST(SnapshotCache, UnchangedInboxIsGivenAgain) {
    AllSettled settled;
    CachedStore c;
    (void)c.build();  // settles the store
    Snapshot kept = c.build();
    Snapshot again = c.build();
    const ItemView* before = item_of(ops_view(kept), 2);
    const ItemView* after = item_of(ops_view(again), 2);
    ASSERT_TRUE(before && after && before->step);
    EXPECT_EQ(before->step.get(), after->step.get()) << "the kept description, not a new reading";
    EXPECT_EQ(serialize_snapshot(again), serialize_snapshot(kept));
}

// Without AllSettled the normal settling time applies. The description is made anew, hence the
// different addresses, yet the text comes out the same.
TEST(SnapshotCache, FilesChangedWithinTheSettlingTimeAreReadAgain) {
    CachedStore c;  // every file was just written
    (void)c.build();
    Snapshot first = c.build();
    Snapshot second = c.build();
    const ItemView* a = item_of(ops_view(first), 2);
    const ItemView* b = item_of(ops_view(second), 2);
    ASSERT_TRUE(a && b && a->step && b->step);
    EXPECT_NE(a->step.get(), b->step.get());
    EXPECT_EQ(serialize_snapshot(first), serialize_snapshot(second));
}

// Each kind of file or folder an inbox is made from, changed after its
// description was kept: the next build shows the change.
TEST(SnapshotCache, EveryChangedInputIsReadAgain) {
    struct Case {
        const char* what;
        std::function<void(CachedStore&)> change;
        // Also gets the store, for changes that show on disk and not in the snapshot.
        std::function<void(const Snapshot&, CachedStore&)> check;
    };
    // A file rewritten in place gets a new time itself; a file added or removed shows in the time
    // of its folder.
    const Case cases[] = {
        {"state.json rewritten in place",
         [](CachedStore& c) {
             c.s.set_state("parish-office-ops", {1, 2, 3}, 4, {});
             set_mtime_ns(c.at("inboxes/parish-office-ops/state.json"), kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) {
             EXPECT_TRUE(ops_view(s).queue.empty());
             ASSERT_TRUE(item_of(ops_view(s), 3));
             EXPECT_FALSE(item_of(ops_view(s), 3)->queued);
         }},
        {"a history record replaced",
         [](CachedStore& c) {
             // Length and digest still describe the body "body 3", 6 bytes long, so the title is
             // what the view should show as changed.
             ItemMeta m;
             m.agent = "parish-office-ops";
             m.byte_length = 6;
             m.id = 3;
             m.sha256 = sha256_hex("body 3");
             m.timestamp = "2025-01-31T09:05:07Z";
             m.title = "Item three";
             c.replace("inboxes/parish-office-ops/history/3.json", write_item_meta(m));
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(item_of(ops_view(s), 3));
             EXPECT_EQ(item_of(ops_view(s), 3)->title, "Item three");
         }},
        {"a history record removed",
         [](CachedStore& c) {
             // state.json goes on listing item 3. The item leaves the view because its record is
             // gone.
             fs::remove(c.at("inboxes/parish-office-ops/history/3.json"));
             set_mtime_ns(c.at("inboxes/parish-office-ops/history"), kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) { EXPECT_FALSE(item_of(ops_view(s), 3)); }},
        {"the sidecar rewritten",
         [](CachedStore& c) {
             c.sc.items[2].state = ItemState::sent;
             c.s.set_sidecar("parish-office-ops", c.sc);
             set_mtime_ns(sidecar_path(c.s.root(), "parish-office-ops"), kChangedAt);
             set_mtime_ns(sidecar_dir_path(c.s.root()), kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(item_of(ops_view(s), 2));
             EXPECT_EQ(item_of(ops_view(s), 2)->state, ItemState::sent);
         }},
        {"a runner's mark added",
         [](CachedStore& c) {
             // Item 1 is approved, so the mark moves it to running.
             write_file(c.at("zelk/runner/parish-office-ops/1.running"), "");
             set_mtime_ns(c.at("zelk/runner/parish-office-ops"), kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(item_of(ops_view(s), 1));
             EXPECT_EQ(item_of(ops_view(s), 1)->state, ItemState::running);
         }},
        {"a result file no entry names",
         [](CachedStore& c) {
             // The clean-up has to run here as well: reusing the kept description would leave the
             // stray file in place.
             write_file(c.at("results/parish-office-ops/7.md"), "stray");
             set_mtime_ns(c.at("results/parish-office-ops"), kChangedAt);
         },
         [](const Snapshot&, CachedStore& c) { EXPECT_FALSE(present(c.at("results/parish-office-ops/7.md"))); }},
        {"a pin's record rewritten in place",
         [](CachedStore& c) {
             const fs::path meta = c.at("inboxes/parish-office-ops/pins/1.json");
             std::string text = read_file(meta);
             // The new title is as long as the old one, so the size of the file gives no hint of
             // the change.
             text.replace(text.find("Pinned one"), 10, "Pinned ONE");
             write_file(meta, text);
             set_mtime_ns(meta, kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(pin_of(s, 1));
             EXPECT_EQ(pin_of(s, 1)->title, "Pinned ONE");
         }},
        {"a pin added",
         [](CachedStore& c) {
             // The pin has the id of item 2, so it changes the inbox's items too and not just the
             // saved list.
             c.s.add_item("parish-office-ops", 2, "Pinned two", "pin two", 6 * kSec, "2025-02-02T00:00:00Z", "pins");
             set_mtime_ns(c.at("inboxes/parish-office-ops/pins"), kChangedAt);
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(pin_of(s, 2));
             ASSERT_TRUE(item_of(ops_view(s), 2));
             EXPECT_TRUE(item_of(ops_view(s), 2)->pinned);
         }},
        {"a drop file",
         [](CachedStore& c) {
             // The next free id is 4, so the dropped task becomes item 4 and queues behind item 3.
             write_file(c.at("zelk/drop/parish-office-ops/task.json"), R"({"version":1,"title":"Dropped","body":"select 1"})");
         },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(item_of(ops_view(s), 4));
             EXPECT_EQ(item_of(ops_view(s), 4)->title, "Dropped");
             EXPECT_EQ(ops_view(s).queue, (std::vector<std::uint64_t>{3, 4}));
         }},
        {"the configured runners",
         [](CachedStore& c) { c.configure({"Claude Code"}, "Cmd+Opt+P"); },
         [](const Snapshot& s, CachedStore&) { EXPECT_EQ(ops_view(s).run_by, "me"); }},
        {"a pin's hot key",
         [](CachedStore& c) { c.configure({"Cursor"}, "Cmd+Opt+Q"); },
         [](const Snapshot& s, CachedStore&) {
             ASSERT_TRUE(pin_of(s, 1));
             EXPECT_EQ(pin_of(s, 1)->hotkey, "Cmd+Opt+Q");
         }},
    };
    AllSettled settled;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CachedStore c;
        (void)c.build();
        const Snapshot kept = c.build();
        const Snapshot before = c.build();
        const ItemView* kept_two = item_of(ops_view(kept), 2);
        const ItemView* before_two = item_of(ops_view(before), 2);
        ASSERT_TRUE(kept_two && before_two && kept_two->step);
        // Precondition of the case: if nothing had been kept, a correct result after the change
        // would prove nothing about the cache.
        ASSERT_EQ(kept_two->step.get(), before_two->step.get()) << "the description was kept";
        // Written before the change: the text after it starts from this one.
        ASSERT_TRUE(serialize_snapshot(before) && serialize_snapshot_sorted(before));
        k.change(c);
        const Snapshot after = c.build();
        k.check(after, c);
        // A build straight from the files agrees with what was given.
        clear_view_cache();
        // With both caches empty the next build has to read the files. The texts contain the
        // generation, so their equality also shows that the build after the change left nothing
        // for this one to write.
        clear_load_caches();
        const Snapshot fresh = c.build();
        EXPECT_EQ(serialize_snapshot(fresh), serialize_snapshot(after));
        EXPECT_EQ(serialize_snapshot_sorted(fresh), serialize_snapshot_sorted(after));
    }
}

// The folders every inbox shares (inboxes, results, zelk, the sidecars,
// the runners) change their lists of names with each other inbox's writes:
// that keeps this inbox's description. What they are (mode, owner, the
// folder itself) still counts.
TEST(SnapshotCache, OtherInboxesWritesKeepTheDescription) {
    AllSettled settled;
    CachedStore c;
    (void)c.build();
    const Snapshot kept = c.build();
    const ItemView* kept_two = item_of(ops_view(kept), 2);
    ASSERT_TRUE(kept_two && kept_two->step);
    Sidecar other = fresh_sidecar("reporting-agent");
    // This agent is not configured in the store. Its files merely add names to the shared folders.
    c.s.set_sidecar("reporting-agent", other);
    make_dirs(c.at("results/reporting-agent"));
    make_dirs(c.at("zelk/runner/reporting-agent"));
    make_dirs(c.at("inboxes/reporting-agent"));
    // Dated explicitly, so that the folders' times surely differ from those seen when the
    // description was kept.
    for (const char* shared : {"inboxes", "results", "zelk", "zelk/sidecar", "zelk/runner"})
        set_mtime_ns(c.at(shared), kChangedAt);
    const Snapshot after = c.build();
    const ItemView* after_two = item_of(ops_view(after), 2);
    ASSERT_TRUE(after_two);
    EXPECT_EQ(after_two->step.get(), kept_two->step.get()) << "the description was kept";

    ::chmod(c.at("results").c_str(), 0750);
    // With the folder open to the group the inbox may show no items at all, so a missing item 2 is
    // accepted as well as a new step.
    const Snapshot opened = c.build();
    const ItemView* opened_two = item_of(ops_view(opened), 2);
    EXPECT_TRUE(!opened_two || opened_two->step.get() != kept_two->step.get()) << "a mode change is seen";
    ::chmod(c.at("results").c_str(), 0700);
}

}  // namespace
}  // namespace zelk::inbox::testing
