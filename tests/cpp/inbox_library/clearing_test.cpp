// Clear prompts and Clear clipboard: what goes, what stays, the test pass
// that changes nothing on failure, records rewritten before the files they
// named are removed, and the folders set aside under the locks and removed
// after them (or by the snapshot's sweep when their remover ended first).
#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/results.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "library_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace zelk::inbox::testing {
namespace {

// Two inboxes with items, a result, runner files, pins and a saved command.
struct FullStore : LibraryStore {
    // Adds to the "ops" inbox of LibraryStore a second inbox, "dev", and leftovers of "gone",
    // which is not configured. The steps build on each other: item 1 gets its result before the
    // sidecar is read and changed at the end.
    FullStore() {
        s.configure({"ops", "dev"}, json{{"runners", {"Cursor"}}});
        s.add_item("dev", 12, "Dev", "echo 12", 30 * kSec);
        // The next id, 40, is far above the only item, 12, so a clear that worked it out again
        // from the items would be noticed.
        s.set_state("dev", {12}, 40, {12});
        // This file and the two entries after it do not have item file names. They must outlive a
        // clear, and so they keep dev's history from being moved aside whole.
        write_file(root() / "inboxes/dev/history/012.json", "leading zero");
        write_file(root() / "inboxes/dev/history/12.txt", "other extension");
        make_dirs(root() / "inboxes/dev/history/notes");
        // EXPECT, because a fatal assertion cannot be used in a constructor.
        EXPECT_EQ(run_attach_result(store(), json{{"agent", "ops"}, {"id", 1}, {"text", "r"}, {"ext", "txt"},
                                                  {"source", "pasted"}, {"redaction", {{"tool", "off"}}},
                                                  {"approve", false}})["ok"],
                  true);
        EXPECT_EQ(run_save_item(store(), "ops", 1)["ok"], true);
        EXPECT_EQ(run_saved_write(store(), nullptr, "Saved", "ls")["ok"], true);
        // An entry that is no runner file, so ops' runner folder has to be emptied in place.
        make_dirs(root() / "zelk/runner/ops/keep");
        write_file(root() / "zelk/runner/ops/2.result", "x");
        write_file(root() / "zelk/runner/gone/5.running", "");
        write_file(root() / "results/gone/5.md", "old");
        // Read back from disk instead of built new, or the record of the result attached above
        // would be lost.
        Sidecar sc = s.read_sidecar("ops");
        sc.run_by = "Cursor";
        sc.last_seen_id = 2;
        s.set_sidecar("ops", sc);
    }
};

std::map<std::string, FileMark> kept_part(const fs::path& root) {
    auto marks = tree_marks(root);
    // Removes what is not to be compared: everything but commands, ops' pins and config.json, and
    // lock files wherever they are, since an operation may create those.
    std::erase_if(marks, [](const auto& kv) {
        const std::string& p = kv.first;
        return !(p.starts_with("commands/") || p.starts_with("inboxes/ops/pins/") || p == "config.json") ||
               p.ends_with(".lock");
    });
    return marks;
}

TEST(ClearPrompts, EmptiesEveryInboxAndKeepsTheRest) {
    FullStore l;
    // Taken before the clear, to be compared with the same part of the tree after it.
    const auto kept = kept_part(l.root());
    const auto gen = l.generation();
    json answer = run_clear_prompts(l.store());
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer["ok"], true);
    // Two inboxes are emptied, but the counter moves once.
    EXPECT_EQ(answer["snapshot"]["generation"], gen + 1);

    // The files under "gone" show that results and runner files go even for a name that is not
    // configured.
    for (const char* gone : {"inboxes/ops/history/1.json", "inboxes/ops/history/1.body",
                             "inboxes/ops/history/2.body", "inboxes/dev/history/12.json",
                             "inboxes/dev/history/12.body", "results/ops/1.txt", "results/gone/5.md",
                             "zelk/runner/ops/2.result", "zelk/runner/gone/5.running"})
        EXPECT_FALSE(l.has(gone)) << gone;
    // Result folders stay although their files are gone, and so do history entries whose names are
    // not those of item files.
    for (const char* stays : {"inboxes/dev/history/012.json", "inboxes/dev/history/12.txt",
                              "inboxes/dev/history/notes", "results/ops", "results/gone",
                              "zelk/runner/ops/keep", "inboxes/ops/pins/1.body"})
        EXPECT_TRUE(l.has(stays)) << stays;
    EXPECT_EQ(kept_part(l.root()), kept) << "pins, saved commands and config.json byte for byte";

    // History and queue are empty, but the next id is kept, 3 here and 40 for dev, so that old ids
    // are not given out again.
    EXPECT_EQ(read_state_in(l.file("inboxes/ops/state.json")).value(), (StateIn{3, {}, {}}));
    EXPECT_EQ(read_state_in(l.file("inboxes/dev/state.json")).value(), (StateIn{40, {}, {}}));
    Sidecar ops = l.s.read_sidecar("ops");
    EXPECT_TRUE(ops.items.empty());
    EXPECT_TRUE(ops.runs.empty());
    // The runner and the last seen id belong to the inbox, not to its items, and must survive.
    EXPECT_EQ(ops.run_by, "Cursor");
    EXPECT_EQ(ops.last_seen_id, 2u);
    Sidecar dev = l.s.read_sidecar("dev");
    EXPECT_TRUE(dev.items.empty());
    EXPECT_EQ(answer["snapshot"]["inboxes"][0]["items"], json::array());
    // One from run_save_item and one from run_saved_write in FullStore.
    EXPECT_EQ(answer["snapshot"]["saved"].size(), 2u);
}

TEST(ClearPrompts, AnInboxWithoutASidecarGetsAnEmptyOne) {
    LibraryStore l;
    fs::remove(l.root() / "zelk/sidecar/ops.json");
    ASSERT_EQ(run_clear_prompts(l.store())["ok"], true);
    Sidecar sc = l.s.read_sidecar("ops");
    EXPECT_TRUE(sc.items.empty());
    EXPECT_EQ(sc.agent, "ops");
}

TEST(ClearPrompts, ANewerSidecarIsLeftAlone) {
    LibraryStore l;
    write_file(sidecar_path(l.root(), "ops"), R"({"version":2,"items":{"1":{}}})");
    ASSERT_EQ(run_clear_prompts(l.store())["ok"], true);
    // The text must be identical, even though it still names item 1, whose files are gone: a newer
    // version is not rewritten, and the clear goes on without it.
    EXPECT_EQ(l.file("zelk/sidecar/ops.json"), R"({"version":2,"items":{"1":{}}})");
    EXPECT_FALSE(l.has("inboxes/ops/history/1.json"));
    EXPECT_EQ(read_state_in(l.file("inboxes/ops/state.json")).value(), (StateIn{3, {}, {}}));
}

TEST(ClearPrompts, StoresWithPartsMissing) {
    {
        FixtureStore s;
        s.configure({"ops"});
        fs::remove_all(s.root() / "inboxes");
        // A result file needs no inbox folder in order to be cleared.
        write_file(s.root() / "results/ops/4.txt", "r");
        EXPECT_EQ(run_clear_prompts(s.store())["ok"], true);
        EXPECT_FALSE(present(s.root() / "results/ops/4.txt"));
    }
    {
        LibraryStore l;
        l.s.configure({"ops", "absent"});
        EXPECT_EQ(run_clear_prompts(l.store())["ok"], true);
        // A configured inbox without a folder is passed over, not created.
        EXPECT_FALSE(l.has("inboxes/absent"));
    }
    {
        LibraryStore l;
        l.s.set_state("ops", {}, 1, {});
        fs::remove(l.root() / "inboxes/ops/state.json");
        EXPECT_EQ(run_clear_prompts(l.store())["ok"], true);
        EXPECT_EQ(read_state_in(l.file("inboxes/ops/state.json")).value(), (StateIn{1, {}, {}}));
    }
}

TEST(ClearPrompts, TestPassFailuresChangeNothing) {
    struct Case {
        const char* what;
        std::function<void(FullStore&)> setup;
        const char* error;
    };
    // Three of the faults lie in dev while ops is in order, so a clear that emptied ops before it
    // had looked at dev would show in the marks.
    const Case cases[] = {
        {"a folder named like an item file",
         [](FullStore& l) { make_dirs(l.root() / "inboxes/dev/history/7.body"); }, "permissions"},
        {"a state.json that is not JSON",
         [](FullStore& l) { write_file(l.root() / "inboxes/dev/state.json", "{"); }, "io"},
        {"a history folder not private",
         [](FullStore& l) { ::chmod((l.root() / "inboxes/dev/history").c_str(), 0755); }, "permissions"},
        {"a results folder not private", [](FullStore& l) { ::chmod((l.root() / "results").c_str(), 0755); },
         "permissions"},
        {"no store", [](FullStore& l) { fs::remove(l.root() / "config.json"); }, "no_store"},
    };
    for (const auto& c : cases) {
        FullStore l;
        c.setup(l);
        const auto gen = l.s.generation();
        // Taken after c.setup, which itself changes the tree; only what the refused clear does may
        // count.
        auto marks = tree_marks(l.root());
        EXPECT_EQ(run_clear_prompts(l.store()), error_answer(c.error)) << c.what;
        auto after = tree_marks(l.root());
        // Taking the locks may create their files even when the clear is refused, so they are left
        // out on both sides.
        std::erase_if(after, [](const auto& kv) { return kv.first.ends_with(".lock"); });
        std::erase_if(marks, [](const auto& kv) { return kv.first.ends_with(".lock"); });
        EXPECT_EQ(after, marks) << c.what;
        EXPECT_EQ(l.s.generation(), gen) << c.what;
    }
}

TEST(ClearPrompts, RecordsAreRewrittenBeforeTheirFilesGo) {
    // Makes one record fail at a time: "state.json" is a name both inboxes use, the other two are
    // the sidecars.
    for (const char* failing : {"state.json", "ops.json", "dev.json"}) {
        FullStore l;
        const auto gen = l.generation();
        {
            // The block ends the fault before the files are checked.
            RenameFault fault(failing);
            EXPECT_EQ(run_clear_prompts(l.store()), error_answer("io")) << failing;
        }
        // Whichever write failed, a record may not name a file that has been removed. That holds
        // only if records are rewritten first.
        for (const char* agent : {"ops", "dev"}) expect_records_name_files(l.root(), agent);
        EXPECT_EQ(l.generation(), gen + 1) << "a partial clear still moves the generation";
    }
}

TEST(ClearPrompts, IdsAreNotReusedAfterwards) {
    LibraryStore l;
    ASSERT_EQ(run_clear_prompts(l.store())["ok"], true);
    make_dirs(l.root() / "zelk/drop/ops");
    write_file(l.root() / "zelk/drop/ops/a.json", R"({"version":1,"kind":"sql","title":"Next","body":"select 3"})");
    json snap = run_clear_prompts(l.store())["snapshot"];
    ASSERT_TRUE(snap.is_object());
    // The first clear leaves next id 3, the drop takes it and 4 follows. With the counter reset,
    // the drop would have become 1 and the next id 2.
    EXPECT_EQ(read_state_in(l.file("inboxes/ops/state.json")).value().next_id, 4) << "the drop was filed as 3";
}

// Every file below a folder, by its path under the folder.
std::set<std::string> files_below(const fs::path& dir) {
    std::set<std::string> out;
    // A missing folder gives the same empty set as an empty one; tests that need the difference
    // check the folder itself.
    if (!fs::is_directory(dir)) return out;
    // The iterator does not enter linked folders, and the condition below lists such a link as an
    // entry of its own.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), dir).string());
    return out;
}

TEST(ClearPrompts, FoldersGoAsideUnderTheLocksAndAreRemovedAfter) {
    FullStore l;
    const fs::path sweep = l.root() / "zelk/sweep";
    {
        SetAside aside;
        // Called with its own SetAside instead of through run_clear_prompts, so the test can look
        // at the folders between the moving and the removal.
        ASSERT_TRUE(clear_prompts(l.store(), aside));
        for (const char* gone : {"inboxes/ops/history/1.json", "results/gone/5.md", "results/ops/1.txt"})
            EXPECT_FALSE(l.has(gone)) << gone;
        // The fresh folders are private; the kept entries of dev's history
        // and ops' runner folder stayed where they were (removed in place).
        for (const char* dir : {"inboxes/ops/history", "results/gone"})
            EXPECT_EQ(fs::status(l.root() / dir).permissions(), fs::perms::owner_all) << dir;
        EXPECT_TRUE(l.has("inboxes/dev/history/012.json"));
        EXPECT_TRUE(l.has("zelk/runner/ops/keep"));

        // One holding folder, by kind and folder name.
        const auto held = files_below(sweep);
        std::set<std::string> kinds;
        // Cuts off the holding folder's name up to the first slash: clear.1.1/history/ops/1.json
        // becomes history/ops/1.json.
        for (const std::string& rel : held) kinds.insert(rel.substr(rel.find('/') + 1));
        // Neither dev's 12.json nor ops' 2.result is here, because their folders held other
        // entries and were emptied in place.
        EXPECT_EQ(kinds, (std::set<std::string>{"history/ops/1.json", "history/ops/1.body", "history/ops/2.json",
                                                "history/ops/2.body", "results/ops/1.txt", "results/gone/5.md",
                                                "runner/gone/5.running"}));
        // The set would hide a path held twice under different holding folders; equal sizes rule
        // that out.
        EXPECT_EQ(held.size(), kinds.size());
        // A snapshot meanwhile passes over a holding folder still held.
        ASSERT_TRUE(build_snapshot(l.store()));
        EXPECT_EQ(files_below(sweep), held);
        aside.remove();
        EXPECT_TRUE(files_below(sweep).empty());
        EXPECT_TRUE(fs::is_empty(sweep));
    }
    for (const char* agent : {"ops", "dev"}) expect_records_name_files(l.root(), agent);
}

TEST(ClearPrompts, ResettingOneInboxReadsItsFoldersAfresh) {
    // Without the test pass's read (or with a folder changed since), the
    // history is read again: swapped whole when it holds only item files,
    // emptied in place otherwise.
    for (const bool extra : {false, true}) {
        FullStore l;
        if (extra) write_file(l.root() / "inboxes/ops/history/notes.txt", "kept");
        const auto config = load_config(l.root()).value();
        {
            SetAside aside;
            // The caller holds the inbox's lock while its files are reset. As lock is declared
            // after aside, it is also released first when the block ends.
            auto lock = acquire_lock(l.root(), inbox_dir_path(l.root(), "ops") / ".lock");
            ASSERT_TRUE(lock);
            ASSERT_TRUE(reset_inbox_files(l.root(), "ops", config, aside)) << extra;
            // Four files when the history is swapped whole: a .json and a .body for each of items
            // 1 and 2. With notes.txt beside them nothing is moved aside.
            EXPECT_EQ(files_below(l.root() / "zelk/sweep").size(), extra ? 0u : 4u) << extra;
        }
        EXPECT_EQ(files_below(l.root() / "inboxes/ops/history"),
                  extra ? std::set<std::string>{"notes.txt"} : std::set<std::string>{})
            << extra;
        expect_records_name_files(l.root(), "ops");
    }
}

TEST(ClearPrompts, TheSnapshotSweepsWhatAnEndedClearLeftBehind) {
    LibraryStore l;
    // Made by hand, so no running clear holds it and the sweep may take it.
    const fs::path left = l.root() / "zelk/sweep/clear.1.1";
    write_file(left / "history/ops/7.json", "old");
    write_file(left / "results/gone/7.md", "old");
    // Nested folders without files, which the sweep also has to remove.
    make_dirs(left / "runner/ops/deeper/still");
    // Links are removed, never followed.
    fs::create_symlink(l.root() / "inboxes/ops", left / "history/linked");
    fs::create_symlink(l.root() / "config.json", left / "config-link");
    write_file(l.root() / "zelk/sweep/stray", "a file");
    const auto config = l.file("config.json");

    ASSERT_TRUE(build_snapshot(l.store()));
    EXPECT_TRUE(fs::is_empty(l.root() / "zelk/sweep"));
    // Both links pointed at live data, so this check and the next one show that only the links
    // went.
    EXPECT_EQ(l.file("config.json"), config);
    EXPECT_TRUE(l.has("inboxes/ops/history/1.json"));
}

TEST(ClearPrompts, WithoutAHoldingFolderFilesAreRemovedInPlace) {
    FullStore l;
    // A file in the place of the folder, so no holding folder can be made below it.
    write_file(l.root() / "zelk/sweep", "not a folder");
    ASSERT_EQ(run_clear_prompts(l.store())["ok"], true);
    for (const char* gone : {"inboxes/ops/history/1.json", "inboxes/dev/history/12.body", "results/gone/5.md"})
        EXPECT_FALSE(l.has(gone)) << gone;
    // The fallback must not clear its way by deleting what stands there.
    EXPECT_EQ(l.file("zelk/sweep"), "not a folder");
}

TEST(ClearClipboard, Answers) {
    RecordingClip clip;
    clip.last = "secret";
    EXPECT_EQ(run_clear_clipboard(&clip), (json{{"ok", true}}));
    // Clearing means writing an empty text, which replaces what was there.
    EXPECT_EQ(clip.last, "");
    clip.fail = true;
    EXPECT_EQ(run_clear_clipboard(&clip), error_answer("clipboard"));
    // Having no clipboard gives the same error as one that fails, not a crash.
    EXPECT_EQ(run_clear_clipboard(nullptr), error_answer("clipboard"));
}

// A name is a number without a leading zero and exactly .json or .body in lower case. Ten digits
// pass and eleven do not; 0 is refused, as are temporary and hidden names.
TEST(HistoryFileNames, Rule) {
    for (const char* yes : {"1.json", "12.body", "9999999999.json"}) EXPECT_TRUE(is_history_file_name(yes)) << yes;
    for (const char* no : {"012.json", "12.txt", "12.json.tmp", ".12.json", "12", "a.json", "12345678901.body",
                           "0.json", "12.JSON", "12..json"})
        EXPECT_FALSE(is_history_file_name(no)) << no;
}

}  // namespace
}  // namespace zelk::inbox::testing
