// Loading an inbox: id lists, meta records, the sidecar with its repairs
// and its set-aside, the avatar view and the pinned ids.
#include "agent_inbox/file_cache.hpp"
#include "agent_inbox/inbox_commit.hpp"
#include "agent_inbox/inbox_load.hpp"
#include "agent_inbox/runner.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

using nlohmann::json;

TEST(InboxLoad, EmptyInboxLoadsFreshAndWritesNothing) {
    FixtureStore s;
    s.configure({"ops"});
    make_dirs(s.root() / "inboxes/ops");
    auto before = tree_marks(s.root());
    LoadedInbox in = s.load("ops");
    EXPECT_TRUE(in.history_ids.empty());
    EXPECT_TRUE(in.queue_ids.empty());
    EXPECT_EQ(in.next_id, 1);
    EXPECT_FALSE(in.sidecar_newer);
    EXPECT_EQ(in.sidecar, fresh_sidecar("ops"));
    reconcile_runner_files(in);
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_FALSE(in.changed);
    EXPECT_FALSE(in.files_changed);
    EXPECT_EQ(tree_marks(s.root()), before);
}

TEST(InboxLoad, MetasOfBothListsAndValidIdsOnly) {
    FixtureStore s;
    s.add_item("ops", 3, "three", "b3", 5 * kSec);
    s.add_item("ops", 4, "four", "b4", 6 * kSec);
    // 0 and 10,000,000,000 are never looked up: their files would fail the load.
    write_file(s.root() / "inboxes/ops/history/0.json", "{}", 0644);
    write_file(s.root() / "inboxes/ops/history/10000000000.json", "{}", 0644);
    s.set_state("ops", {3, 0}, 5, {4, 10000000000ULL});
    LoadedInbox in = s.load("ops");
    EXPECT_EQ(in.metas.size(), 2u);
    EXPECT_EQ(in.metas.at(4).meta.title, "four") << "a queued id outside the history still has its meta read";
    EXPECT_EQ(in.metas.at(3).mtime_ns, 5 * kSec);
}

TEST(InboxLoad, LoadFailures) {
    struct Case {
        const char* what;
        std::function<void(FixtureStore&)> setup;
        InboxError error;
    };
    const Case cases[] = {
        {"history open to others", [](FixtureStore& s) { ::chmod((s.root() / "inboxes/ops/history").c_str(), 0750); },
         InboxError::permissions},
        {"state.json not private", [](FixtureStore& s) { ::chmod((s.root() / "inboxes/ops/state.json").c_str(), 0644); },
         InboxError::permissions},
        {"state.json unreadable", [](FixtureStore& s) { write_file(s.root() / "inboxes/ops/state.json", "{\"x\":1}"); },
         InboxError::io},
        {"a bad meta file", [](FixtureStore& s) { write_file(s.root() / "inboxes/ops/history/1.json", "{\"id\":-1}"); },
         InboxError::io},
        {"zelk/sidecar open to others", [](FixtureStore& s) {
             make_dirs(s.root() / "zelk/sidecar");
             ::chmod((s.root() / "zelk/sidecar").c_str(), 0755);
         },
         InboxError::permissions},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        s.add_item("ops", 1, "one", "b", kSec);
        s.set_state("ops", {1}, 2, {});
        c.setup(s);
        auto r = load_inbox(s.root(), "ops", {}, kT0Ms);
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
}

TEST(InboxLoad, UnreadableSidecarsAreSetAside) {
    const std::string cases[] = {"not json", "[1]", R"({"version":1.5})", R"({"version":-1})",
                                 R"({"items":{"07":{"state":"done","stateAt":"x"}}})"};
    for (const auto& text : cases) {
        FixtureStore s;
        s.set_state("ops", {}, 1, {});
        write_file(sidecar_path(s.root(), "ops"), text);
        LoadedInbox in = s.load("ops");
        EXPECT_TRUE(in.sidecar_set_aside) << text;
        EXPECT_FALSE(in.sidecar_copy) << text;
        EXPECT_EQ(read_file(s.root() / "zelk/sidecar/ops.json.unreadable"), text);
        EXPECT_FALSE(present(sidecar_path(s.root(), "ops")));
        ASSERT_TRUE(commit_inbox_state(in));
        EXPECT_EQ(s.read_sidecar("ops"), fresh_sidecar("ops")) << "the commit writes the fresh sidecar";
    }
}

TEST(InboxLoad, NewerSidecarIsReadOnly) {
    for (const auto& [run_by, expect] : std::vector<std::pair<std::string, std::string>>{{"Cursor", "Cursor"},
                                                                                           {"Nobody", "me"}}) {
        FixtureStore s;
        s.set_state("ops", {}, 1, {});
        const std::string text = json{{"version", 2}, {"runBy", run_by}, {"items", "anything"}}.dump();
        write_file(sidecar_path(s.root(), "ops"), text);
        LoadedInbox in = s.load("ops");
        EXPECT_TRUE(in.sidecar_newer);
        EXPECT_EQ(in.run_by(), expect);
        reconcile_runner_files(in);
        ASSERT_TRUE(commit_inbox_state(in));
        EXPECT_EQ(read_file(sidecar_path(s.root(), "ops")), text);
        EXPECT_FALSE(present(s.root() / "zelk/sidecar/ops.json.unreadable"));
    }
}

TEST(InboxLoad, RepairsInMemoryAreNotWrittenAlone) {
    FixtureStore s;
    s.add_item("ops", 5, "five", "b", kSec);
    s.set_state("ops", {5}, 6, {});
    Sidecar sc = fresh_sidecar("other");
    sc.run_by = "Nobody";
    Entry e;
    e.state = ItemState::done;
    e.state_at = "2025-01-31T09:05:07.000Z";
    ResultMeta good{"results/ops/5.md", std::string(64, 'a'), 1, "md", "pasted", "me", Redaction{"off", "", {}, {}},
                    "2025-01-31T09:05:07.000Z", {}, {}};
    e.result = good;
    sc.items[5] = e;
    for (auto [path, ext] : std::vector<std::pair<std::string, std::string>>{{"results/ops/6.md", "md"},
                                                                              {"results/dev/5.md", "md"},
                                                                              {"results/ops/5.doc", "doc"}}) {
        Entry bad = e;
        bad.result->path = path;
        bad.result->ext = ext;
        sc.items[6 + sc.items.size()] = bad;
    }
    s.set_sidecar("ops", sc);
    auto before = tree_marks(s.root());
    LoadedInbox in = s.load("ops");
    EXPECT_EQ(in.sidecar.agent, "ops");
    EXPECT_EQ(in.sidecar.run_by, "me");
    EXPECT_TRUE(in.sidecar.items.at(5).result.has_value());
    for (const auto& [id, entry] : in.sidecar.items)
        if (id != 5) {
            EXPECT_FALSE(entry.result) << id;
        }
    ASSERT_TRUE(commit_inbox_state(in));
    EXPECT_EQ(tree_marks(s.root()), before);
}

TEST(InboxLoad, AvatarView) {
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(4, '\0') + "IHDR";
    struct Case {
        const char* what;
        std::string file;
        bool data_url;
    };
    const Case cases[] = {
        {"33 bytes", png + std::string(33 - png.size(), 'x'), true},
        {"32 bytes", png + std::string(32 - png.size(), 'x'), false},
        {"no IHDR", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(30, 'y'), false},
    };
    for (const auto& c : cases) {
        FixtureStore s;
        write_file(avatar_file_path(s.root(), "ops"), c.file);
        auto v = avatar_view(s.root(), "ops", json{{"kind", "image"}, {"extra", 1}});
        if (c.data_url) {
            ASSERT_TRUE(v) << c.what;
            EXPECT_EQ(v->size(), 2u);
            EXPECT_EQ((*v)["kind"], "image");
            EXPECT_TRUE((*v)["src"].get<std::string>().starts_with("data:image/png;base64,iVBORw0KGgo"));
        } else {
            EXPECT_FALSE(v) << c.what;
        }
    }
    FixtureStore s;
    EXPECT_EQ(avatar_view(s.root(), "ops", json{{"kind", "icon"}, {"name", "x"}}), (json{{"kind", "icon"}, {"name", "x"}}));
    EXPECT_EQ(avatar_view(s.root(), "ops", json("text")), json("text"));
    EXPECT_FALSE(avatar_view(s.root(), "ops", std::nullopt));
    EXPECT_FALSE(avatar_view(s.root(), "ops", json{{"kind", "image"}})) << "no picture file";
}

TEST(InboxLoad, PinIds) {
    FixtureStore s;
    for (const char* n : {"7.json", "07.json", "7.body", "x.json", "12.json"})
        write_file(s.root() / "inboxes/ops/pins" / n, "{}");
    auto ids = list_pin_ids(s.root(), "ops");
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(*ids, (std::set<std::uint64_t>{7, 12}));
    auto none = list_pin_ids(s.root(), "dev");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
}

// Parsed records are reused only while the file's identity is unchanged.
TEST(InboxLoad, CachedRecordsFollowTheFiles) {
    FixtureStore s;
    s.add_item("ops", 1, "title A", "b", 100 * kSec);
    s.set_state("ops", {1}, 2, {});
    Sidecar sc = fresh_sidecar("ops");
    sc.run_by = "Cursor";
    s.set_sidecar("ops", sc);
    set_cache_settle_ns(-1'000'000'000'000'000'000LL);  // every file counts as settled
    EXPECT_EQ(s.load("ops").metas.at(1).meta.title, "title A");
    EXPECT_EQ(s.load("ops").run_by(), "Cursor");
    // The same size, other content, another file time: read again.
    const fs::path meta = s.root() / "inboxes/ops/history/1.json";
    std::string text = read_file(meta);
    text.replace(text.find("title A"), 7, "title B");
    write_file(meta, text);
    set_mtime_ns(meta, 200 * kSec);
    sc.run_by = "me";
    s.set_sidecar("ops", sc);
    LoadedInbox in = s.load("ops");
    set_cache_settle_ns(kCacheSettleNs);
    EXPECT_EQ(in.metas.at(1).meta.title, "title B");
    EXPECT_EQ(in.run_by(), "me");
    clear_load_caches();
}

TEST(InboxLoad, SameMeta) {
    ItemMeta m;
    m.sha256 = "aa";
    m.timestamp = "2025-01-31T09:05:07Z";
    EXPECT_FALSE(same_meta(std::string("bb"), std::nullopt, "", m));
    EXPECT_TRUE(same_meta(std::string("aa"), std::string("2025-01-31T09:05:07Z"), "", m));
    EXPECT_FALSE(same_meta(std::string("aa"), std::string("2025-01-31T09:05:08Z"), "", m));
    EXPECT_TRUE(same_meta(std::nullopt, std::nullopt, "2025-01-31T09:05:07.000Z", m));
    EXPECT_FALSE(same_meta(std::nullopt, std::nullopt, "2025-01-31T09:05:06.999Z", m)) << "fallback earlier";
    EXPECT_TRUE(same_meta(std::nullopt, std::nullopt, "garbage", m));
}

}  // namespace
}  // namespace zelk::inbox::testing
