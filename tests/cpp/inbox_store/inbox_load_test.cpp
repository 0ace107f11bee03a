// Loading an inbox: id lists, meta records, the sidecar with its repairs
// and its set-aside, the avatar view and the pinned ids.
#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/runner.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

// Builds fixture stores, puts id lists, records or sidecars on disk, loads the inbox and checks
// both the values in memory and the files left behind. Where writing is at stake, the loaded inbox
// goes on to reconcile_runner_files and commit_inbox_state, and tree_marks from before and after
// are compared. The two cache tests change process-wide state, the settle time and the parsed
// records, so they put back kCacheSettleNs and clear the caches when done. The avatar, pin and
// same_meta tests call their functions directly, without a loaded inbox.
TEST(InboxLoad, EmptyInboxLoadsFreshAndWritesNothing) {
    FixtureStore s;
    s.configure({"parish-office-ops"});
    // Only the folder is made, with no set_state or add_item, so the empty lists, next id 1 and
    // the fresh sidecar must come from the load itself.
    make_dirs(s.root() / "inboxes/parish-office-ops");
    // Taken before the load, so a write by the load would show as well as one by the commit.
    auto before = tree_marks(s.root());
    LoadedInbox in = s.load("parish-office-ops");
    EXPECT_TRUE(in.history_ids.empty());
    EXPECT_TRUE(in.queue_ids.empty());
    EXPECT_EQ(in.next_id, 1);
    EXPECT_FALSE(in.sidecar_newer);
    EXPECT_EQ(in.sidecar, fresh_sidecar("parish-office-ops"));
    reconcile_runner_files(in);
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_FALSE(in.changed);
    EXPECT_FALSE(in.files_changed);
    EXPECT_EQ(tree_marks(s.root()), before);
}

TEST(InboxLoad, MetasOfBothListsAndValidIdsOnly) {
    FixtureStore s;
    s.add_item("parish-office-ops", 3, "three", "b3", 5 * kSec);
    s.add_item("parish-office-ops", 4, "four", "b4", 6 * kSec);
    // 0 and 10,000,000,000 are never looked up: their files would fail the load.
    write_file(s.root() / "inboxes/parish-office-ops/history/0.json", "{}", 0644);
    write_file(s.root() / "inboxes/parish-office-ops/history/10000000000.json", "{}", 0644);
    // The arguments are history ids, next id and queue ids. The two lists name 3, 0, 4 and
    // 10,000,000,000; without the two invalid ids, metas are left for 3 and 4.
    s.set_state("parish-office-ops", {3, 0}, 5, {4, 10000000000ULL});
    LoadedInbox in = s.load("parish-office-ops");
    EXPECT_EQ(in.metas.size(), 2u);
    EXPECT_EQ(in.metas.at(4).meta.title, "four") << "a queued id outside the history still has its meta read";
    // The file time given to add_item, 5 seconds, comes back in nanoseconds with the parsed
    // record.
    EXPECT_EQ(in.metas.at(3).mtime_ns, 5 * kSec);
}

TEST(InboxLoad, LoadFailures) {
    // One fault each: setup runs on a store that would otherwise load, so the expected error can
    // be traced to that single change.
    struct Case {
        const char* what;
        std::function<void(FixtureStore&)> setup;
        InboxError error;
    };
    // Wrong modes on a folder or file give permissions, while wrong content gives io. The content
    // cases are well-formed JSON with the wrong shape, so parsing alone does not catch them.
    const Case cases[] = {
        {"history open to others", [](FixtureStore& s) { ::chmod((s.root() / "inboxes/parish-office-ops/history").c_str(), 0750); },
         InboxError::permissions},
        {"state.json not private", [](FixtureStore& s) { ::chmod((s.root() / "inboxes/parish-office-ops/state.json").c_str(), 0644); },
         InboxError::permissions},
        {"state.json unreadable", [](FixtureStore& s) { write_file(s.root() / "inboxes/parish-office-ops/state.json", "{\"x\":1}"); },
         InboxError::io},
        {"a bad meta file", [](FixtureStore& s) { write_file(s.root() / "inboxes/parish-office-ops/history/1.json", "{\"id\":-1}"); },
         InboxError::io},
        {"zelk/sidecar open to others", [](FixtureStore& s) {
             // The folder has to exist before chmod; on a missing path the mode would not change
             // and the case would test an ordinary load.
             make_dirs(s.root() / "zelk/sidecar");
             ::chmod((s.root() / "zelk/sidecar").c_str(), 0755);
         },
         InboxError::permissions},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        s.add_item("parish-office-ops", 1, "one", "b", kSec);
        s.set_state("parish-office-ops", {1}, 2, {});
        c.setup(s);
        // Called directly because s.load hands back a LoadedInbox, while this test needs the
        // result that carries the error.
        auto r = load_inbox(s.root(), "parish-office-ops", {}, kT0Ms);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(InboxLoad, UnreadableSidecarsAreSetAside) {
    // The texts run from no JSON at all, through an array, to well-formed objects with a
    // fractional or negative version or an item under the key 07. The outcome must be the same for
    // each.
    const std::string cases[] = {"not json", "[1]", R"({"version":1.5})", R"({"version":-1})",
                                 R"({"items":{"07":{"state":"done","stateAt":"x"}}})"};
    for (const auto& text : cases) {
        FixtureStore s;
        s.set_state("parish-office-ops", {}, 1, {});
        write_file(sidecar_path(s.root(), "parish-office-ops"), text);
        LoadedInbox in = s.load("parish-office-ops");
        EXPECT_TRUE(in.sidecar_set_aside) << text;
        EXPECT_FALSE(in.sidecar_copy) << text;
        // The load has already moved the file: before any commit, the old text sits byte for byte
        // under the .unreadable name and the original name is free.
        EXPECT_EQ(read_file(s.root() / "zelk/sidecar/parish-office-ops.json.unreadable"), text);
        EXPECT_FALSE(present(sidecar_path(s.root(), "parish-office-ops")));
        // A set-aside counts as something to write. Compare the empty inbox above, where the same
        // fresh sidecar is not put on disk.
        ASSERT_TRUE(commit_inbox_state(in));
        EXPECT_EQ(s.read_sidecar("parish-office-ops"), fresh_sidecar("parish-office-ops")) << "the commit writes the fresh sidecar";
    }
}

TEST(InboxLoad, NewerSidecarIsReadOnly) {
    // The run-by value is read even from a newer sidecar. The first name comes back as written,
    // while Nobody falls back to me.
    for (const auto& [run_by, expect] : std::vector<std::pair<std::string, std::string>>{{"Cursor", "Cursor"},
                                                                                           {"Nobody", "me"}}) {
        FixtureStore s;
        s.set_state("parish-office-ops", {}, 1, {});
        // Here items is a string, which would not do as a list of entries. The load must go by the
        // version first and not judge the rest by the rules of the current format.
        const std::string text = json{{"version", 2}, {"runBy", run_by}, {"items", "anything"}}.dump();
        write_file(sidecar_path(s.root(), "parish-office-ops"), text);
        LoadedInbox in = s.load("parish-office-ops");
        EXPECT_TRUE(in.sidecar_newer);
        EXPECT_EQ(in.run_by(), expect);
        reconcile_runner_files(in);
        ASSERT_TRUE(commit_inbox_state(in));
        // Compared as text, since a rewrite could keep the meaning and still lose what the newer
        // version stored.
        EXPECT_EQ(read_file(sidecar_path(s.root(), "parish-office-ops")), text);
        EXPECT_FALSE(present(s.root() / "zelk/sidecar/parish-office-ops.json.unreadable"));
    }
}

TEST(InboxLoad, RepairsInMemoryAreNotWrittenAlone) {
    FixtureStore s;
    s.add_item("parish-office-ops", 5, "five", "b", kSec);
    s.set_state("parish-office-ops", {5}, 6, {});
    // Two things to repair at load: the sidecar names another agent, and run_by is set to Nobody
    // just below.
    Sidecar sc = fresh_sidecar("other");
    sc.run_by = "Nobody";
    Entry e;
    e.state = ItemState::done;
    e.state_at = "2025-01-31T09:05:07.000Z";
    // The good result: folder, number and extension of its path agree with the agent, item 5 and
    // the ext field.
    ResultMeta good{"results/parish-office-ops/5.md", std::string(64, 'a'), 1, "md", "pasted", "me", Redaction{"off", "", {}, {}},
                    "2025-01-31T09:05:07.000Z", {}, {}};
    e.result = good;
    sc.items[5] = e;
    // Each path departs from the good one in one part: the number 6, the folder dev, or the
    // extension doc.
    for (auto [path, ext] : std::vector<std::pair<std::string, std::string>>{{"results/parish-office-ops/6.md", "md"},
                                                                              {"results/dev/5.md", "md"},
                                                                              {"results/parish-office-ops/5.doc", "doc"}}) {
        Entry bad = e;
        bad.result->path = path;
        bad.result->ext = ext;
        // The size is taken before the new entry goes in, so the ids are 6 + 1 = 7, then 8, then
        // 9. Item 5 is not overwritten, and no bad path carries the number of its own item.
        sc.items[6 + sc.items.size()] = bad;
    }
    s.set_sidecar("parish-office-ops", sc);
    // Taken after set_sidecar, so the test's own write is not counted.
    auto before = tree_marks(s.root());
    LoadedInbox in = s.load("parish-office-ops");
    EXPECT_EQ(in.sidecar.agent, "parish-office-ops");
    EXPECT_EQ(in.sidecar.run_by, "me");
    EXPECT_TRUE(in.sidecar.items.at(5).result.has_value());
    for (const auto& [id, entry] : in.sidecar.items)
        if (id != 5) {
            EXPECT_FALSE(entry.result) << id;
        }
    // Repairs do not make the inbox dirty. The file keeps the wrong agent and results, and the
    // next load has to repair them again.
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_EQ(tree_marks(s.root()), before);
}

TEST(InboxLoad, AvatarView) {
    // 8 signature bytes, 4 zero bytes and the 4 letters of IHDR make 16 bytes, which the cases pad
    // to length. The zeros are added by count because a plain C string would end at the first one.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4, '\0') + "IHDR";
    struct Case {
        const char* what;
        std::string file;
        bool data_url;
    };
    // 33 bytes is the shortest file accepted here: 33 - 16 = 17 bytes of padding pass and 16 do
    // not. The last case has 8 + 30 = 38 bytes, long enough, so it fails for the missing IHDR and
    // not for its length.
    const Case cases[] = {
        {"33 bytes", png + std::string(33 - png.size(), 'x'), true},
        {"32 bytes", png + std::string(32 - png.size(), 'x'), false},
        {"no IHDR", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, 'y'), false},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        write_file(avatar_file_path(s.root(), "parish-office-ops"), c.file);
        auto v = avatar_view(s.root(), "parish-office-ops", json{{"kind", "image"}, {"extra", 1}});
        if (c.data_url) {
            ASSERT_TRUE(v) << c.what;
            // Just kind and src: the extra key passed in is not carried over.
            EXPECT_EQ(v->size(), 2u);
            EXPECT_EQ((*v)["kind"], "image");
            EXPECT_TRUE((*v)["src"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
        } else {
            EXPECT_FALSE(v) << c.what;
        }
    }
    // A store without a picture file. Values of another kind, even a bare string, pass through
    // unchanged, and no value gives no view; an image without its file gives none either.
    FixtureStore s;
    EXPECT_EQ(avatar_view(s.root(), "parish-office-ops", json{{"kind", "icon"}, {"name", "x"}}), (json{{"kind", "icon"}, {"name", "x"}}));
    EXPECT_EQ(avatar_view(s.root(), "parish-office-ops", json("text")), json("text"));
    EXPECT_FALSE(avatar_view(s.root(), "parish-office-ops", std::nullopt));
    EXPECT_FALSE(avatar_view(s.root(), "parish-office-ops", json{{"kind", "image"}})) << "no picture file";
}

TEST(InboxLoad, PinIds) {
    FixtureStore s;
    // Ids come from names made of a number and .json. The .body file and x.json add nothing, and
    // 07.json adds no id beyond 7.
    for (const char* n : {"7.json", "07.json", "7.body", "x.json", "12.json"})
        write_file(s.root() / "inboxes/parish-office-ops/pins" / n, "{}");
    auto ids = list_pin_ids(s.root(), "parish-office-ops");
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(*ids, (std::set<std::uint64_t>{7, 12}));
    // No pins were made for dev: that is a success with an empty set, not an error.
    auto none = list_pin_ids(s.root(), "dev");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// Parsed records are reused only while the file's identity is unchanged.
TEST(InboxLoad, CachedRecordsFollowTheFiles) {
    FixtureStore s;
    s.add_item("parish-office-ops", 1, "title A", "b", 100 * kSec);
    s.set_state("parish-office-ops", {1}, 2, {});
    Sidecar sc = fresh_sidecar("parish-office-ops");
    sc.run_by = "Cursor";
    s.set_sidecar("parish-office-ops", sc);
    set_cache_settle_ns(-1'000'000'000'000'000'000LL);  // every file counts as settled
    // These loads fill the caches with the old title and run-by value, so a stale answer after the
    // change would show.
    EXPECT_EQ(s.load("parish-office-ops").metas.at(1).meta.title, "title A");
    EXPECT_EQ(s.load("parish-office-ops").run_by(), "Cursor");
    // The same size, other content, another file time: read again.
    const fs::path meta = s.root() / "inboxes/parish-office-ops/history/1.json";
    std::string text = read_file(meta);
    // Both titles have 7 characters, so the size stays equal and cannot give the change away.
    text.replace(text.find("title A"), 7, "title B");
    write_file(meta, text);
    set_mtime_ns(meta, 200 * kSec);
    sc.run_by = "me";
    s.set_sidecar("parish-office-ops", sc);
    LoadedInbox in = s.load("parish-office-ops");
    // Put back as soon as the last load that needs it is done.
    set_cache_settle_ns(kCacheSettleNs);
    EXPECT_EQ(in.metas.at(1).meta.title, "title B");
    EXPECT_EQ(in.run_by(), "me");
    // The caches outlive this test's store, so they are emptied for the tests that follow.
    clear_load_caches();
}

// A sidecar committed by an operation is reused at the next load only while
// the file still holds the text written; every change made behind the
// store's back is seen, whatever the file's times say, with file times
// taken as settled or not.
TEST(InboxLoad, CommittedSidecarFollowsTheFile) {
    // Equal in length and different only in the milliseconds, so swapping one for the other keeps
    // the file size.
    const std::string kWritten = "2025-02-01T00:00:00.000Z", kOther = "2025-02-01T00:00:00.999Z";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        std::function<void(const LoadedInbox&)> check;
    };
    auto state_at = [](const LoadedInbox& in) { return in.sidecar.items.at(1).state_at; };
    // Swaps the time stamp inside the sidecar. In place, the path is written directly; otherwise a
    // second file is renamed over it, so the name then leads to another inode.
    auto replace_text = [&](const fs::path& p, bool in_place) {
        struct stat before {};
        ASSERT_EQ(::lstat(p.c_str(), &before), 0);
        std::string text = read_file(p);
        text.replace(text.find(kWritten), kWritten.size(), kOther);
        if (in_place) {
            write_file(p, text);
        } else {
            write_file(p.string() + ".new", text);
            fs::rename(p.string() + ".new", p);
        }
        // Restored to the nanosecond from the lstat taken before the edit. Size and modification
        // time now match the cached ones, so they cannot reveal the new text.
        set_mtime_ns(p, before.st_mtim.tv_sec * kSec + before.st_mtim.tv_nsec);
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {},
         [&](const LoadedInbox& in) { EXPECT_EQ(state_at(in), kWritten); }},
        {"same size rewritten in place, file time put back", [&](const fs::path& p) { replace_text(p, true); },
         [&](const LoadedInbox& in) { EXPECT_EQ(state_at(in), kOther); }},
        {"replaced by another file, file time put back", [&](const fs::path& p) { replace_text(p, false); },
         [&](const LoadedInbox& in) { EXPECT_EQ(state_at(in), kOther); }},
        {"the same text written again", [](const fs::path& p) { write_file(p, read_file(p)); },
         [&](const LoadedInbox& in) { EXPECT_EQ(state_at(in), kWritten); }},
        {"a newer version", [](const fs::path& p) { write_file(p, R"({"version": 2, "runBy": "Cursor"})"); },
         [](const LoadedInbox& in) {
             EXPECT_TRUE(in.sidecar_newer);
             EXPECT_EQ(in.run_by(), "Cursor");
         }},
        {"not JSON", [](const fs::path& p) { write_file(p, "{"); },
         [](const LoadedInbox& in) {
             EXPECT_TRUE(in.sidecar_set_aside);
             EXPECT_TRUE(in.sidecar.items.empty());
         }},
        {"removed", [](const fs::path& p) { fs::remove(p); },
         [](const LoadedInbox& in) { EXPECT_EQ(in.sidecar, fresh_sidecar("parish-office-ops")); }},
    };
    for (bool settled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (settled ? ", file times settled" : ""));
            // Each case starts with no cached records, so nothing read for the case before can
            // answer for this one.
            clear_load_caches();
            if (settled) set_cache_settle_ns(-1'000'000'000'000'000'000LL);
            FixtureStore s;
            s.add_item("parish-office-ops", 1, "one", "b", 100 * kSec);
            s.set_state("parish-office-ops", {1}, 2, {});
            LoadedInbox first = s.load("parish-office-ops");
            // No dirty flag is set: the commit has to notice by itself that the sidecar differs.
            // Indexing items[1] below creates the entry for item 1.
            first.sidecar.run_by = "Cursor";
            first.sidecar.items[1].state = ItemState::done;
            first.sidecar.items[1].state_at = kWritten;
            ASSERT_TRUE(commit_inbox_state(first));
            // Without a file written here, the changes below would have nothing to act on.
            ASSERT_TRUE(first.files_changed);
            // Loaded once from the file as written, then changed behind the
            // store's back.
            EXPECT_EQ(s.load("parish-office-ops").sidecar, first.sidecar);
            const fs::path path = s.root() / "zelk/sidecar/parish-office-ops.json";
            c.change(path);
            LoadedInbox in = s.load("parish-office-ops");
            set_cache_settle_ns(kCacheSettleNs);
            c.check(in);
            // What the cache answered is what a first reading of the file gives.
            if (!in.sidecar_set_aside) {
                // A set-aside load is left out because it moved the file away, so a second reading
                // would find something else. Clearing the caches forces a real parse to compare
                // with.
                clear_load_caches();
                LoadedInbox fresh = s.load("parish-office-ops");
                EXPECT_EQ(fresh.sidecar_newer, in.sidecar_newer);
                EXPECT_EQ(fresh.sidecar, in.sidecar);
            }
        }
    }
    clear_load_caches();
}

// A hash or timestamp that is given must equal the record's. With neither, the fallback time
// decides: it must not lie before the record's timestamp, and one that cannot be parsed counts as
// a match.
TEST(InboxLoad, SameMeta) {
    ItemMeta m;
    m.sha256 = "aa";
    m.timestamp = "2025-01-31T09:05:07Z";
    EXPECT_FALSE(same_meta(std::string("bb"), std::nullopt, "", m));
    EXPECT_TRUE(same_meta(std::string("aa"), std::string("2025-01-31T09:05:07Z"), "", m));
    EXPECT_FALSE(same_meta(std::string("aa"), std::string("2025-01-31T09:05:08Z"), "", m));
    // The record's stamp has no milliseconds and the fallback has .000, so the two are compared as
    // times and not as text. One millisecond less, as in the next check, is already too early.
    EXPECT_TRUE(same_meta(std::nullopt, std::nullopt, "2025-01-31T09:05:07.000Z", m));
    EXPECT_FALSE(same_meta(std::nullopt, std::nullopt, "2025-01-31T09:05:06.999Z", m)) << "fallback earlier";
    EXPECT_TRUE(same_meta(std::nullopt, std::nullopt, "garbage", m));
}

}  // namespace
}  // namespace zelk::inbox::testing
