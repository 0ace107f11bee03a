// Reconciliation: runner files fold into item states, entries and runs are
// checked against the meta records, new items group into runs, and stray
// files are cleaned away.
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/timefmt.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

// Checks the pass that brings a loaded inbox into line with the files around it. A case lays
// items, state and sidecar on disk through FixtureStore, adds runner, result or temporary files,
// loads the inbox at the fixed time kLoad and runs reconcile_runner_files over it. That order
// matters, because the pass works on the LoadedInbox that the load produced. Changes to entries,
// runs and the queue are then read from that object, while removed or kept files are looked up on
// disk, where they have already changed without a commit.
const std::int64_t kLoad = kT0Ms + 3'600'000;  // an hour after the items' timestamps
// Expected in stamps that take the time of the load, such as running_at, copied_at or a run's
// created_at. The state_at of a newly grouped entry is not one of them.
const std::string kNow = format_timestamp_ms(kLoad);

// Sets just the state and a fixed state_at. A test that needs a result, a run id or a meta_at adds
// it afterwards.
Entry entry(ItemState st) {
    Entry e;
    e.state = st;
    e.state_at = "2025-01-31T09:30:00.000Z";
    return e;
}

// An inbox "parish-office-ops" with items 1..n, their meta files a second apart, all
// examined for grouping already.
struct RunnerInbox {
    FixtureStore s;
    fs::path runner;
    // Item i gets the meta time (100 + i) s. A second between neighbours is far above the 8 ms at
    // which grouping splits, so these items form no run by accident. With the default queue, all
    // of them are in the history only.
    explicit RunnerInbox(int n, std::vector<std::uint64_t> queue = {}) {
        s.configure({"parish-office-ops"});
        std::vector<std::uint64_t> ids;
        for (int i = 1; i <= n; ++i) {
            s.add_item("parish-office-ops", i, "item " + std::to_string(i), "body " + std::to_string(i), (100 + i) * kSec);
            ids.push_back(i);
        }
        s.set_state("parish-office-ops", ids, n + 1, queue);
        runner = s.root() / "zelk/runner/parish-office-ops";
        make_dirs(runner);
    }
    // Must run before reconcile(), which reads the sidecar from disk. Tests pass the highest item
    // id as last_seen_id, so that the items count as examined and the pass leaves their grouping
    // alone.
    void sidecar(std::map<std::uint64_t, Entry> items, std::uint64_t last_seen_id = ~0ULL) {
        Sidecar sc = fresh_sidecar("parish-office-ops");
        sc.items = std::move(items);
        sc.last_seen_id = last_seen_id == ~0ULL ? 0 : last_seen_id;
        s.set_sidecar("parish-office-ops", sc);
    }
    // Two clocks are at work: kLoad gives the stamps, while system_now, in nanoseconds, is what
    // the age of temporary files is measured against. The returned inbox holds changes that have
    // not been committed.
    LoadedInbox reconcile(std::int64_t system_now = system_now_ns()) {
        LoadedInbox in = s.load("parish-office-ops", kLoad);
        reconcile_runner_files(in, system_now);
        return in;
    }
};

// The mark and the result are both there before the first pass, so the item goes from approved
// through running to review at once and both stamps get the same time. The mark is used up, the
// result stays.
TEST(Reconcile, RunningAndResultInOnePass) {
    RunnerInbox r(1);
    r.sidecar({{1, entry(ItemState::approved)}}, 1);
    write_file(r.runner / "1.running", "");
    // Written with 0644 so that the later check for 0600 can tell that the pass narrowed the mode.
    write_file(r.runner / "1.result", "out", 0644);
    LoadedInbox in = r.reconcile();
    const Entry& e = in.sidecar.items.at(1);
    EXPECT_EQ(e.state, ItemState::review);
    EXPECT_EQ(e.running_at, kNow);
    EXPECT_EQ(e.review_at, kNow);
    EXPECT_EQ(e.state_at, kNow);
    EXPECT_FALSE(present(r.runner / "1.running"));
    EXPECT_TRUE(present(r.runner / "1.result"));
    struct stat st {};
    ::stat((r.runner / "1.result").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a runner's file is adopted";
    EXPECT_TRUE(in.files_changed);
}

// What happens to a runner's file depends on its name, the state of its item and, for temporaries,
// its age.
TEST(Reconcile, RunnerFilesByState) {
    struct Case {
        const char* what;
        std::optional<ItemState> state;  // none: no entry
        std::string name;
        // Subtracted from the current time, so -50 dates the file 50 s into the future.
        std::int64_t age_s;  // for temporaries
        bool kept;
    };
    // An hour is the limit for a temporary of an approved item: 3,600 s is still kept, 3,601 s is
    // not. For a waiting item even a temporary of age 0 goes. Names that do not follow the
    // pattern, such as 01.running, are left alone whatever the state.
    const Case cases[] = {
        {"review keeps a leftover running mark", ItemState::review, "1.running", 0, true},
        {"running mark of a done item", ItemState::done, "1.running", 0, false},
        {"result of an item without entry", std::nullopt, "1.result", 0, false},
        {"temporary of an approved item at 3,600 s", ItemState::approved, ".1.result.tmp", 3600, true},
        {"temporary of an approved item at 3,601 s", ItemState::approved, ".1.result.tmp", 3601, false},
        {"temporary from the future", ItemState::approved, ".1.result.tmp", -50, true},
        {"temporary of a waiting item", ItemState::waiting, ".1.result.tmp", 0, false},
        {"a file of another name", ItemState::done, "notes.txt", 0, true},
        {"an id with a leading zero", ItemState::done, "01.running", 0, true},
    };
    for (const auto& c : cases) {
        RunnerInbox r(1);
        std::map<std::uint64_t, Entry> items;
        // Without a state the item still has its meta record and its place in the history, but no
        // entry in the sidecar.
        if (c.state) items[1] = entry(*c.state);
        r.sidecar(items, 1);
        // Read once and used both for the file's time and for the pass. With a second reading, the
        // time gone by in between would push the 3,600 s case over the limit.
        const std::int64_t now = system_now_ns();
        write_file(r.runner / c.name, "x");
        set_mtime_ns(r.runner / c.name, now - c.age_s * kSec);
        r.reconcile(now);
        EXPECT_EQ(present(r.runner / c.name), c.kept) << c.what;
    }
}

// A symbolic link in place of a result is not taken as one: the link goes, its target keeps its
// text, and the item stays approved instead of moving to review.
TEST(Reconcile, LinkedResultIsRemoved) {
    RunnerInbox r(1);
    r.sidecar({{1, entry(ItemState::approved)}}, 1);
    write_file(r.s.root() / "elsewhere", "secret");
    ASSERT_EQ(::symlink((r.s.root() / "elsewhere").c_str(), (r.runner / "1.result").c_str()), 0);
    LoadedInbox in = r.reconcile();
    EXPECT_FALSE(present(r.runner / "1.result"));
    EXPECT_EQ(read_file(r.s.root() / "elsewhere"), "secret");
    EXPECT_EQ(in.sidecar.items.at(1).state, ItemState::approved);
}

// Neighbouring new items join a run while the gap between their meta times is below 8 ms. The
// run's key is "r" and the id of its first member.
TEST(Reconcile, GroupingByMetaTimeGaps) {
    struct Case {
        const char* what;
        // One shorter than titles: gaps_ns[i - 1] lies between item i - 1 and item i.
        std::vector<std::int64_t> gaps_ns;  // between consecutive items
        std::vector<std::string> titles;
        std::map<std::string, std::vector<std::uint64_t>> runs;
        std::string title;
    };
    const std::int64_t ms = 1'000'000;
    // 7,999,999 ns joins and 8,000,000 ns splits. In the 9 ms case item 43 is left alone, and a
    // single item makes no run. The title is the text before the colon when all members share it
    // exactly; otherwise it counts them, as in "2 steps".
    const Case cases[] = {
        {"2 ms apart", {2 * ms, 2 * ms},
         {"Mise à jour des fiches familles: sauvegarde de la base",
          "Mise à jour des fiches familles: fusion des doublons",
          "Mise à jour des fiches familles: contrôle des adresses 📬"},
         {{"r41", {41, 42, 43}}}, "Mise à jour des fiches familles"},
        {"9 ms before the third", {2 * ms, 9 * ms},
         {"Relevé des dons de décembre: requête", "Relevé des dons de décembre: export",
          "Relevé des dons de décembre: envoi au trésorier"},
         {{"r41", {41, 42}}}, "Relevé des dons de décembre"},
        {"just under 8 ms", {7'999'999}, {"Export the volunteer rota", "Email the volunteer rota"},
         {{"r41", {41, 42}}}, "2 steps"},
        {"exactly 8 ms", {8 * ms}, {"Export the volunteer rota", "Email the volunteer rota"}, {}, ""},
        {"different prefixes", {ms},
         {"Préparer le bulletin paroissial: texte", "Préparer l’annonce du concert: affiche"},
         {{"r41", {41, 42}}}, "2 steps"},
        {"prefix at another place", {ms},
         {"Inscriptions au catéchisme: liste des enfants", "Inscriptions au catéchisme 2025: rappel aux familles"},
         {{"r41", {41, 42}}}, "2 steps"},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        s.configure({"parish-office-ops"});
        std::int64_t t = 500 * kSec;
        std::vector<std::uint64_t> ids;
        for (std::size_t i = 0; i < c.titles.size(); ++i) {
            if (i) t += c.gaps_ns[i - 1];
            s.add_item("parish-office-ops", 41 + i, c.titles[i], "b" + std::to_string(i), t);
            ids.push_back(41 + i);
        }
        // Just the last item is queued, which is why it alone is expected as waiting below and the
        // others as copied.
        s.set_state("parish-office-ops", ids, 41 + ids.size(), {ids.back()});
        Sidecar sc = fresh_sidecar("parish-office-ops");
        // The ids start at 41, so with the mark at 40 all of them are new to the pass.
        sc.last_seen_id = 40;
        s.set_sidecar("parish-office-ops", sc);
        LoadedInbox in = s.load("parish-office-ops", kLoad);
        reconcile_runner_files(in);
        std::map<std::string, std::vector<std::uint64_t>> got;
        for (const auto& [key, run] : in.sidecar.runs) {
            for (const auto& m : run.members) got[key].push_back(m.id);
            EXPECT_EQ(run.title, c.title) << c.what;
            EXPECT_EQ(run.created_at, kNow);
        }
        EXPECT_EQ(got, c.runs) << c.what;
        // The mark moves to the last item even when no run was formed, as in the 8 ms case.
        EXPECT_EQ(in.sidecar.last_seen_id, ids.back()) << c.what;
        ASSERT_TRUE(in.sidecar.last_seen.has_value());
        // After the loop t is the meta time of the last item: 500 s plus 11 ms for the gaps of 2
        // and 9 ms.
        EXPECT_EQ(in.sidecar.last_seen->meta_mtime, t);
        for (const auto& [key, members] : c.runs) {
            for (std::uint64_t id : members) {
                const Entry& e = in.sidecar.items.at(id);
                EXPECT_EQ(e.run_id, key);
                EXPECT_EQ(e.state, id == ids.back() ? ItemState::waiting : ItemState::copied) << c.what;
                EXPECT_EQ(e.state_at, "2025-01-31T09:05:07.000Z");
            }
        }
    }
}

// The entry's meta_at does not match the record now stored under id 1, so the entry belongs to
// something else. Dropping it also pulls the mark back from 2, which lets both items, 1 ms apart,
// be grouped as r1 before the mark returns to 2.
TEST(Reconcile, StaleEntryIsDroppedAndRegrouped) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    s.add_item("parish-office-ops", 1, "A: one", "a", 1000 * kSec);
    s.add_item("parish-office-ops", 2, "A: two", "b", 1000 * kSec + 1'000'000);
    s.set_state("parish-office-ops", {1, 2}, 3, {});
    Sidecar sc = fresh_sidecar("parish-office-ops");
    sc.last_seen_id = 2;
    Entry e = entry(ItemState::done);
    e.meta_at = "2024-01-01T00:00:00Z";  // an earlier record under the same id
    sc.items[1] = e;
    s.set_sidecar("parish-office-ops", sc);
    LoadedInbox in = s.load("parish-office-ops", kLoad);
    reconcile_runner_files(in);
    ASSERT_EQ(in.sidecar.runs.count("r1"), 1u) << "the mark fell back below item 1";
    EXPECT_EQ(in.sidecar.items.at(1).state, ItemState::copied) << "the old state is dropped";
    EXPECT_EQ(in.sidecar.last_seen_id, 2u);
}

// The state file has the last word on the queue, except that a done item cannot stay in it. Item 3
// is waiting by its entry but not queued, so it becomes copied at the load time.
TEST(Reconcile, QueueAndHistoryEditedByHand) {
    RunnerInbox r(3, {1, 2});
    r.sidecar({{1, entry(ItemState::waiting)}, {2, entry(ItemState::done)}, {3, entry(ItemState::waiting)},
               {9, entry(ItemState::waiting)}},
              3);
    LoadedInbox in = r.reconcile();
    EXPECT_EQ(in.queue_ids, (std::vector<std::uint64_t>{1})) << "a queued item that is not waiting leaves the queue";
    EXPECT_TRUE(in.state_dirty);
    const Entry& e3 = in.sidecar.items.at(3);
    EXPECT_EQ(e3.state, ItemState::copied);
    EXPECT_EQ(e3.copied_at, kNow);
    EXPECT_EQ(e3.state_at, kNow);
    EXPECT_FALSE(in.sidecar.items.count(9)) << "an item gone from both lists loses its entry";
}

// A result file stays when an entry's result names its path. 5.txt belongs to an item with a
// result but is not the named file, and item 6 has an entry without a result.
TEST(Reconcile, OrphanResults) {
    RunnerInbox r(6);
    Entry e5 = entry(ItemState::done);
    // The digest is 64 times "a" and does not match the file's "x": the clean-up goes by the path,
    // not by the content.
    e5.result = ResultMeta{"results/parish-office-ops/5.md", std::string(64, 'a'), 1, "md", "pasted", "me",
                           Redaction{"off", "", {}, {}}, "2025-01-31T09:05:07.000Z", {}, {}};
    r.sidecar({{5, e5}, {6, entry(ItemState::done)}}, 6);
    const fs::path res = r.s.root() / "results/parish-office-ops";
    for (const char* n : {"5.md", "5.txt", "6.csv", ".5.md.0123456789abcdef.tmp"}) write_file(res / n, "x");
    make_dirs(res / "7.md");
    LoadedInbox in = r.reconcile();
    EXPECT_TRUE(present(res / "5.md"));
    EXPECT_FALSE(present(res / "5.txt"));
    EXPECT_FALSE(present(res / "6.csv"));
    EXPECT_FALSE(present(res / ".5.md.0123456789abcdef.tmp"));
    EXPECT_TRUE(present(res / "7.md")) << "a folder is left";
    EXPECT_TRUE(in.files_changed);
}

// With an unreadable sidecar, nobody knows which files its entries named. The result and runner
// files, which would be removed for items without an entry, must therefore survive.
TEST(Reconcile, SetAsideSidecarDeletesNoResultOrRunnerFile) {
    RunnerInbox r(2);
    write_file(sidecar_path(r.s.root(), "parish-office-ops"), "{broken");
    write_file(r.s.root() / "results/parish-office-ops/1.md", "result text");
    write_file(r.runner / "2.result", "runner output");
    write_file(r.runner / "2.running", "");
    LoadedInbox in = r.reconcile();
    ASSERT_TRUE(in.sidecar_set_aside);
    // Committed as well, so that the checks below cover the writing step and not just the pass.
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_EQ(read_file(r.s.root() / "results/parish-office-ops/1.md"), "result text");
    EXPECT_EQ(read_file(r.runner / "2.result"), "runner output");
    EXPECT_TRUE(present(r.runner / "2.running"));
}

// These temporaries are swept although they were written a moment ago; the hour of grace is for a
// runner's files. The sweep covers the inbox folder, its pins and this inbox's own sidecar.
TEST(Reconcile, StrayTemporariesAreSwept) {
    RunnerInbox r(1);
    r.sidecar({}, 1);
    const fs::path inbox = r.s.root() / "inboxes/parish-office-ops";
    write_file(inbox / ".state.json.0123456789abcdef.tmp", "x");
    write_file(inbox / "pins/.1.json.0123456789abcdef.tmp", "x");
    write_file(r.s.root() / "zelk/sidecar/.parish-office-ops.json.0123456789abcdef.tmp", "x");
    write_file(r.s.root() / "zelk/sidecar/.dev.json.0123456789abcdef.tmp", "x");
    write_file(inbox / "history/.1.json.0123456789abcdef.tmp", "x");
    LoadedInbox in = r.reconcile();
    EXPECT_FALSE(present(inbox / ".state.json.0123456789abcdef.tmp"));
    EXPECT_FALSE(present(inbox / "pins/.1.json.0123456789abcdef.tmp"));
    EXPECT_FALSE(present(r.s.root() / "zelk/sidecar/.parish-office-ops.json.0123456789abcdef.tmp"));
    EXPECT_TRUE(present(r.s.root() / "zelk/sidecar/.dev.json.0123456789abcdef.tmp")) << "another inbox's";
    EXPECT_TRUE(present(inbox / "history/.1.json.0123456789abcdef.tmp")) << "history is not swept";
    EXPECT_TRUE(in.files_changed);
}

TEST(Reconcile, RunsOfGoneItemsAndDanglingRunIds) {
    RunnerInbox r(2);
    Sidecar sc = fresh_sidecar("parish-office-ops");
    sc.last_seen_id = 2;
    // Qualified because, inside a TEST body, plain Run finds the member function of GoogleTest's
    // Test class. Item 7 is not in the inbox, so the run has no member left.
    sc.runs["r7"] = zelk::inbox::Run{"gone", "2025-01-31T09:30:00.000Z", {Member{7, "t", "s", {}, {}}}};
    Entry e = entry(ItemState::done);
    // No run has this key. The reference is cleared while the rest of the entry stays.
    e.run_id = "r99";
    sc.items[1] = e;
    r.s.set_sidecar("parish-office-ops", sc);
    LoadedInbox in = r.reconcile();
    EXPECT_TRUE(in.sidecar.runs.empty());
    EXPECT_FALSE(in.sidecar.items.at(1).run_id);
}

}  // namespace
}  // namespace zelk::inbox::testing
