// The drop intake on disk: filing, refusing, the files agents read back,
// hostile drop folders, and nothing lost or filed twice.
#include "../common/child_process.hpp"
#include "intake_fixture.hpp"

#include "agent_inbox/drop/drop_files.hpp"
#include "agent_inbox/secret/scanner.hpp"
#include "agent_inbox/store/timefmt.hpp"
#include "base/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace zelk::inbox::testing {
namespace {

// Returns the whole st_mode, file type bits included, so permission checks mask it with 0777 while
// the link check hands it to S_ISLNK. lstat looks at the entry itself, not a link's target. When
// lstat fails, the expectation is recorded and the zeroed struct gives 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Titles as agents write them: sentences of real length, some with accents
// or emoji (longer than a short string's inline buffer).
const std::string kRunTitle = "Giving cleanup";
const std::string kStep1 = "Find gifts recorded twice for the same family in 2025";
// In these literals a hex escape must be followed by something that is not a hex digit (here s, a
// space, q or another escape): a letter from a to f right after one would be read as part of it.
const std::string kStep2 = "R\xC3\xA9sum\xC3\xA9 des dons en double pour l\xE2\x80\x99\xC3\xA9quipe finance \xF0\x9F\x99\x8F";
const std::string kItemTitle = "Send the Advent volunteer rota to the caf\xC3\xA9 team \xE2\x98\x95";

// A key, a token and a card number, made up but of the real shapes.
const std::string kAwsKey = std::string("AKIA") + "Q3EGUO5CZ7XN2JLM";
// Joined from two literals at run time, so the whole token does not stand in this source as one
// string.
const std::string kToken = std::string("ghp_") + "R8vTq2LmZx5Kp9Wc3Yb7Nd4Hs6Jf1Ag0Ue2I";
const std::string kCard = "4012 8888 8888 1881";

// The result includes the surrounding quotes, so it can be spliced straight into hand-written
// JSON. dump() throws on text that is not UTF-8, which is why the cases with a stray 0xFF byte add
// it by hand.
std::string json_text(const std::string& s) { return nlohmann::json(s).dump(); }

// The three, the key and the card each right after a line break (so that
// in JSON they follow a letter: "\nAKIA...").
std::string secrets() { return "SELECT 1;\n" + kAwsKey + "\n-- " + kToken + "\n" + kCard + "\n"; }

// Every regular file below `dir` that holds one of the secrets (raw, as a
// JSON string, or the distinctive end of one), with what it holds.
std::vector<std::string> files_holding_secrets(const fs::path& dir) {
    const std::string needles[] = {kAwsKey, kToken, kCard, "Q3EGUO5CZ7XN2JLM", "Jf1Ag0Ue2I", "8888 1881",
                                   "8888888881881", json_text(secrets())};
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // Folders and FIFOs are passed over; opening a FIFO here could block the test. A file that
        // matches several needles is listed once for each.
        if (!it->is_regular_file()) continue;
        const std::string text = read_file(it->path());
        for (const std::string& n : needles)
            if (text.find(n) != std::string::npos) out.push_back(it->path().string() + " holds " + n);
    }
    return out;
}

TEST(DropIntake, FilesARunWithItsReceipt) {
    IntakeStore s;
    // Nothing waits and the next id is 17, so the two steps must take 17 and 18 and leave 19 as
    // the next; the run is then named r17 after its first id.
    s.set_state("ops", {}, 17, {});
    // The run's title and the second step's title carry outer spaces, which must be gone from what
    // is filed. The second step has no kind, to show below that its type stays unset.
    s.drop("run.json", "{\"version\":1,\"title\":\" " + kRunTitle + " \",\"items\":[{\"kind\":\"sql\",\"title\":\"" +
                           kStep1 + "\",\"body\":\"SELECT 1\"},{\"title\":\"  " + kStep2 + "\",\"body\":\"note\"}]}");
    auto took = s.take({"run.json"});
    // The answer has two layers: ok() says that the pass did not fail, and the value tells a pass
    // that took drops (true) from one that left the folder alone (false, as with a newer sidecar).
    ASSERT_TRUE(took.ok()) << took.error();
    EXPECT_TRUE(*took);

    EXPECT_FALSE(s.in_drop("run.json"));
    // The intake record covers the gap between filing a drop and removing it, so none may remain
    // once the pass has ended normally.
    EXPECT_FALSE(present(s.drop_dir() / kIntakeRecordName));
    // Compared byte for byte: two-space indent, keys in alphabetical order and a final line break.
    // The exact time can hold only because the store's clock is not the real one.
    EXPECT_EQ(s.receipt("run.json"),
              "{\n  \"at\": \"2025-01-31T09:05:07.001Z\",\n  \"cites\": [\n    \"ops/17\",\n    \"ops/18\"\n  ],\n"
              "  \"ids\": [\n    17,\n    18\n  ],\n  \"version\": 1\n}\n");
    EXPECT_EQ(s.state(), (StateIn{19, {17, 18}, {17, 18}}));

    const fs::path h = history_dir_path(s.root(), "ops");
    EXPECT_EQ(read_file(h / "17.body"), "SELECT 1");
    EXPECT_EQ(read_file(h / "18.body"), "note");
    auto meta = read_item_meta(h / "18.json");
    ASSERT_TRUE(meta.ok() && meta->has_value());
    // A step is listed on its own in the inbox, so its stored title is the run's title, a colon
    // and a space, then the step's trimmed title.
    EXPECT_EQ((*meta)->meta.title, kRunTitle + ": " + kStep2);
    EXPECT_EQ((*meta)->meta.agent, "ops");
    // The length is that of the body alone: "note" is 4 bytes.
    EXPECT_EQ((*meta)->meta.byte_length, 4u);
    EXPECT_FALSE((*meta)->meta.pinned);
    EXPECT_FALSE((*meta)->meta.hotkey);
    EXPECT_EQ(mode_of(h / "17.body") & 0777, 0600u);

    Sidecar sc = s.read_sidecar("ops");
    ASSERT_EQ(sc.items.size(), 2u);
    EXPECT_EQ(sc.items.at(17).type, "sql");
    EXPECT_EQ(sc.items.at(18).type, std::nullopt);
    EXPECT_EQ(sc.items.at(17).run_id, "r17");
    EXPECT_EQ(sc.items.at(18).state, ItemState::waiting);
    ASSERT_EQ(sc.runs.count("r17"), 1u);
    const inbox::Run& run = sc.runs.at("r17");
    EXPECT_EQ(run.title, kRunTitle);
    EXPECT_EQ(run.created_at, "2025-01-31T09:05:07.000Z");
    ASSERT_EQ(run.members.size(), 2u);
    EXPECT_EQ(run.members[1].id, 18u);
    EXPECT_EQ(run.members[0].title, kRunTitle + ": " + kStep1);
    EXPECT_EQ(run.members[1].title, kRunTitle + ": " + kStep2);
    // The run's member repeats the modification time of the item's own metadata file, in
    // nanoseconds, so the two must be exactly equal and not merely close.
    EXPECT_EQ(run.members[1].meta_mtime, (*meta)->mtime_ns);
    // The last seen mark names the highest id just filed, and its hash below must be that same
    // item's, so id and content agree.
    EXPECT_EQ(sc.last_seen_id, 18u);
    ASSERT_TRUE(sc.last_seen);
    EXPECT_EQ(sc.last_seen->sha256, (*meta)->meta.sha256);
}

TEST(DropIntake, SingleItemsAndOneStepRuns) {
    IntakeStore s;
    s.drop("a.json", R"({"title":"Weekly giving report for the finance team","body":"x"})");
    s.drop("b.json", R"({"kind":"text","title":"Draft the welcome e-mail for new members","body":"y"})");
    // A run with a single step. It is filed as a plain item without a run id and leaves the
    // sidecar's runs empty, yet its title still gets the run's title in front.
    s.drop("c.json", "{\"title\":\"Advent rota\",\"items\":[{\"kind\":\"terminal\",\"title\":\"" + kItemTitle +
                         "\",\"body\":\"ls\"}]}");
    ASSERT_TRUE(s.take({"a.json", "b.json", "c.json"}).ok());
    // One pass files the three drops in the order given, so a, b and c become 1, 2 and 3, and the
    // numbers below can be tied to the files.
    EXPECT_EQ(s.state(), (StateIn{4, {1, 2, 3}, {1, 2, 3}}));
    Sidecar sc = s.read_sidecar("ops");
    EXPECT_EQ(sc.items.at(1).type, std::nullopt);
    // The kind "text" in a drop is stored as the type "prompt", while a drop without a kind, such
    // as item 1, gets no type at all.
    EXPECT_EQ(sc.items.at(2).type, "prompt");
    EXPECT_EQ(sc.items.at(3).type, "terminal");
    EXPECT_EQ(sc.items.at(3).run_id, std::nullopt);
    EXPECT_TRUE(sc.runs.empty());
    auto meta = read_item_meta(history_meta_path(s.root(), "ops", 3));
    ASSERT_TRUE(meta.ok() && meta->has_value());
    EXPECT_EQ((*meta)->meta.title, "Advent rota: " + kItemTitle);
}

TEST(DropIntake, NewIdsStartAboveEveryListedId) {
    IntakeStore s;
    s.add_item("ops", 10, "old", "body", kT0Ms * 1'000'000);
    // The counter says 3 although item 10 is already listed. Taking the counter at its word would
    // hand out ids below an existing one; the new item must become 11 and the counter 12.
    s.set_state("ops", {10}, 3, {10});
    s.drop("a.json", item_drop(kItemTitle));
    ASSERT_TRUE(s.take({"a.json"}).ok());
    EXPECT_EQ(s.state(), (StateIn{12, {10, 11}, {10, 11}}));
}

// Each hostile entry of a drop folder, and where it ends.
TEST(DropIntake, HostileDropFolder) {
    struct Case {
        const char* what;
        std::function<void(IntakeStore&, const fs::path&)> make;  // makes `x.json`
        std::string code;                                        // empty: filed
        bool kept = true;                                        // refused: moved to rejected/
    };
    // A complete drop of 24 bytes. JSON allows white space after the value, so the two size cases
    // pad it with spaces and differ in nothing but their length.
    const std::string limit_body = "{\"title\":\"T\",\"body\":\"b\"}";
    const Case cases[] = {
        {"exactly 31 MiB",
         [&](IntakeStore&, const fs::path& p) {
             // The padding is the limit less those 24 bytes, so the file is exactly as long as the
             // limit, which still counts as allowed.
             write_file(p, limit_body + std::string(kDropFileLimit - limit_body.size(), ' '));
         },
         ""},
        {"one byte more",
         [&](IntakeStore&, const fs::path& p) {
             // One space more than the case above: the file is now refused and, being too large to
             // read whole, is deleted instead of moved aside.
             write_file(p, limit_body + std::string(kDropFileLimit - limit_body.size() + 1, ' '));
         },
         "oversize", false},
        {"a link to a valid drop",
         [](IntakeStore& s, const fs::path& p) {
             // The target is itself a valid drop, so the refusal can come only from the entry
             // being a link.
             write_file(s.root() / "outside.json", item_drop(kItemTitle));
             // A failing ASSERT inside a lambda leaves just that lambda, which must return void;
             // the test itself goes on with the case.
             ASSERT_EQ(::symlink((s.root() / "outside.json").c_str(), p.c_str()), 0);
         },
         "permissions"},
        {"a folder", [](IntakeStore&, const fs::path& p) { make_dirs(p); }, "permissions", false},
        {"a FIFO", [](IntakeStore&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "permissions"},
        {"mode 0644 is accepted", [](IntakeStore&, const fs::path& p) { write_file(p, item_drop(kItemTitle), 0644); }, ""},
        {"a byte-order mark", [](IntakeStore&, const fs::path& p) { write_file(p, "\xEF\xBB\xBF" + item_drop(kItemTitle)); },
         "bad_json"},
        {"invalid UTF-8", [](IntakeStore&, const fs::path& p) { write_file(p, "{\"title\":\"\xFF\",\"body\":\"b\"}"); },
         "non_utf8_body"},
        {"100,000 brackets",
         [](IntakeStore&, const fs::path& p) { write_file(p, std::string(100'000, '[') + std::string(100'000, ']')); },
         "bad_json"},
        {"half written", [](IntakeStore&, const fs::path& p) { write_file(p, "{\"title\":\"T\",\"bo"); }, "bad_json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new store for each case, so that the queue size and the missing receipts/ or rejected/
        // folder checked below speak of this one entry.
        IntakeStore s;
        c.make(s, s.drop_dir() / "x.json");
        if (std::string_view(c.what) == "a FIFO") {
            // Opening a FIFO for reading could block for ever; the intake
            // must not.
            auto done = std::async(std::launch::async, [&] { return s.take({"x.json"}); });
            // The pass runs on another thread so that this one can put a limit of five seconds on
            // it; get() is reached only once the result is ready.
            ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            ASSERT_TRUE(done.get().ok());
        } else {
            ASSERT_TRUE(s.take({"x.json"}).ok());
        }
        EXPECT_FALSE(s.in_drop("x.json"));
        if (c.code.empty()) {
            EXPECT_EQ(s.state().queue_ids.size(), 1u);
            EXPECT_TRUE(present(s.drop_dir() / "receipts" / "x.json"));
            // A filed drop leaves a receipt and no rejected/ folder, a refused one the reverse:
            // neither folder may appear before it is needed.
            EXPECT_FALSE(present(s.drop_dir() / "rejected"));
        } else {
            EXPECT_EQ(s.error_code("x.json"), c.code);
            // The error code is required either way; only whether the entry itself was moved
            // beside it differs between cases.
            EXPECT_EQ(present(s.drop_dir() / "rejected" / "x.json"), c.kept);
            EXPECT_FALSE(present(s.drop_dir() / "receipts"));
        }
    }
}

TEST(DropIntake, RefusedFilesMoveAsideWithTheirErrorFile) {
    IntakeStore s;
    // Dropped with mode 0644 on purpose: the copy in rejected/ must come out as 0600, so what an
    // agent left readable by others does not stay so.
    s.drop("x.json", "not json", "ops", 0644);
    ASSERT_TRUE(s.take({"x.json"}).ok());
    EXPECT_EQ(s.rejected("x.json"), "not json");
    EXPECT_EQ(mode_of(s.drop_dir() / "rejected" / "x.json") & 0777, 0600u);
    EXPECT_EQ(s.rejected("x.error.json"),
              "{\n  \"at\": \"2025-01-31T09:05:07.001Z\",\n  \"error\": \"bad_json\",\n"
              "  \"line\": \"The file is not valid JSON in the drop format.\",\n  \"version\": 1\n}\n");

    // Refused again under the same name: both files are replaced.
    s.drop("x.json", R"({"version":2,"title":"T","body":"b"})");
    ASSERT_TRUE(s.take({"x.json"}).ok());
    EXPECT_EQ(s.rejected("x.json"), R"({"version":2,"title":"T","body":"b"})");
    EXPECT_EQ(s.error_code("x.json"), "version");

    // A link's target is never touched; the link itself moves.
    write_file(s.root() / "target.json", "outside");
    ASSERT_EQ(::symlink((s.root() / "target.json").c_str(), (s.drop_dir() / "l.json").c_str()), 0);
    ASSERT_TRUE(s.take({"l.json"}).ok());
    // mode_of uses lstat, so this sees the link itself and shows that it was moved as a link, not
    // replaced by a copy of its target.
    EXPECT_TRUE(S_ISLNK(mode_of(s.drop_dir() / "rejected" / "l.json")));
    EXPECT_EQ(read_file(s.root() / "target.json"), "outside");

    // A folder is not looked into: it leaves the drop folder deleted, and
    // takes with it an older copy of that name in rejected/ that holds files.
    write_file(s.drop_dir() / "rejected" / "notes.json" / "first.txt", "Minutes of the finance team meeting");
    write_file(s.drop_dir() / "notes.json" / "second.txt", "Proc\xC3\xA8s-verbal du conseil paroissial \xE2\x9C\x9D");
    ASSERT_TRUE(s.take({"notes.json"}).ok());
    EXPECT_FALSE(s.in_drop("notes.json"));
    EXPECT_FALSE(present(s.drop_dir() / "rejected" / "notes.json"));
    EXPECT_EQ(s.error_code("notes.json"), "permissions");

    // An agent's copy of an error file is a drop like any other.
    s.drop("foo.error.json", "{}");
    ASSERT_TRUE(s.take({"foo.error.json"}).ok());
    // "{}" parses as JSON, so the refusal comes from the missing title and not from the file's
    // unusual name.
    EXPECT_EQ(s.error_code("foo.error.json"), "bad_title");
}

// An entry refused as "permissions" is scanned where what it holds can be
// read (another owner's file, a file with a second link, a link's text) and
// deleted on a finding; one that cannot be read whole (a folder, a file that
// cannot be opened, one too large) is deleted unread. The rest move aside.
TEST(DropIntake, PermissionRefusalsKeepNoSecret) {
    // Handing a file to another uid and running a pass as that uid both need root, so the whole
    // test is skipped for an ordinary user.
    if (!can_run_as_other_user()) GTEST_SKIP() << "needs root to hand files to another user";
    // The three outcomes are told apart by two signs: whether the entry is present in rejected/,
    // and which sentence its error line carries.
    enum class Kept { moved, deleted_for_secret, deleted_unread };
    // This name lies beside the store's root, outside the drop folder, so the file remains
    // reachable there after the intake has removed its own link to it.
    auto other_name = [](IntakeStore& s) { return s.root().parent_path() / "drafts" / "weekly-giving-report.json"; };
    auto give_away = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), kChildUid, kChildUid), 0); };
    struct Case {
        const char* what;
        std::function<void(IntakeStore&, const fs::path&)> make;  // makes `x.json`
        Kept kept;
        bool as_other_user = false;  // the pass runs as the store's owner, not as root
    };
    const Case cases[] = {
        {"another owner's file holding a card number",
         [&](IntakeStore&, const fs::path& p) {
             write_file(p, item_drop(kItemTitle, secrets()), 0644);
             give_away(p);
         },
         Kept::deleted_for_secret},
        {"another owner's file without one",
         [&](IntakeStore&, const fs::path& p) {
             // The same owner and mode as the case above but no secret, so here the scan finds
             // nothing and the file is moved aside. The pair shows that the finding, not the
             // owner, decides on deletion.
             write_file(p, item_drop(kItemTitle), 0644);
             give_away(p);
         },
         Kept::moved},
        {"another owner's file over the limit",
         [&](IntakeStore&, const fs::path& p) {
             // The padding alone is as long as the limit, so with the JSON before it the file is
             // over. It holds no secret, yet it is deleted, since it cannot be read whole to find
             // that out.
             write_file(p, item_drop(kItemTitle) + std::string(kDropFileLimit, ' '), 0644);
             give_away(p);
         },
         Kept::deleted_unread},
        {"a file with a second link, holding a token",
         [&](IntakeStore& s, const fs::path& p) {
             write_file(other_name(s), item_drop(kItemTitle, secrets()), 0644);
             // A hard link gives the same file a second name, so removing x.json takes away only
             // that name and the content lives on under the other.
             ASSERT_EQ(::link(other_name(s).c_str(), p.c_str()), 0);
         },
         Kept::deleted_for_secret},
        {"a link whose text holds a token",
         [](IntakeStore& s, const fs::path& p) {
             // The target does not exist; the token stands only in the link's text, so that text
             // has to be scanned.
             ASSERT_EQ(::symlink((s.root() / ("exports-" + kToken)).c_str(), p.c_str()), 0);
         },
         Kept::deleted_for_secret},
        {"a folder holding a key",
         [](IntakeStore&, const fs::path& p) {
             write_file(p / "Proc\xC3\xA8s-verbal du conseil paroissial.txt", secrets());
         },
         Kept::deleted_unread},
        {"a file that cannot be opened",
         [](IntakeStore&, const fs::path& p) { write_file(p, item_drop(kItemTitle, secrets()), 0000); },
         Kept::deleted_unread, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IntakeStore s;
        c.make(s, s.drop_dir() / "x.json");
        if (c.as_other_user) {
            // Root ignores permission bits and could open a file of mode 0000, so this pass runs
            // in a child as the tree's new owner. GoogleTest's checks do not report from a child;
            // the exit status carries the answer, 0 for success.
            EXPECT_EQ(run_as_other_user(s.root().parent_path(), [&] { return s.take({"x.json"}).ok() ? 0 : 1; }), 0);
        } else {
            ASSERT_TRUE(s.take({"x.json"}).ok());
        }
        EXPECT_FALSE(s.in_drop("x.json"));
        EXPECT_EQ(s.error_code("x.json"), "permissions");
        EXPECT_EQ(present(s.drop_dir() / "rejected" / "x.json"), c.kept == Kept::moved);
        const std::string line = nlohmann::json::parse(s.rejected("x.error.json")).at("line").get<std::string>();
        // Both sides are compared as truth values, so the sentence must be there for a finding and
        // must be absent in the other cases.
        EXPECT_EQ(line.find("also looks like it holds secret") != std::string::npos,
                  c.kept == Kept::deleted_for_secret)
            << line;
        EXPECT_EQ(line.find("deleted unread") != std::string::npos, c.kept == Kept::deleted_unread) << line;
        // Compared with an empty list instead of testing for emptiness, so a failure prints which
        // file holds what.
        EXPECT_EQ(files_holding_secrets(s.drop_dir()), std::vector<std::string>{});
        // The other name of a linked file is not the intake's to remove.
        if (present(other_name(s))) {
            // Of the cases above only the one with a second link creates this file, and its
            // content must be unchanged after the drop's name is gone.
            EXPECT_EQ(read_file(other_name(s)), item_drop(kItemTitle, secrets()));
        }
    }
}

TEST(DropIntake, QueueLimit) {
    IntakeStore s;
    std::vector<std::uint64_t> queue;
    for (std::uint64_t id = 1; id <= 29; ++id) {
        s.add_item("ops", id, "t", "b", kT0Ms * 1'000'000);
        queue.push_back(id);
    }
    s.set_state("ops", queue, 30, queue);
    // With 29 waiting, two more steps would make 31. The run is refused as a whole, not filed in
    // part, and the single item after it still takes the last place, which gives 30.
    s.drop("a.json", R"({"title":"R","items":[{"title":"A","body":"a"},{"title":"B","body":"b"}]})");
    s.drop("b.json", item_drop(kItemTitle));
    ASSERT_TRUE(s.take({"a.json", "b.json"}).ok());
    EXPECT_EQ(s.error_code("a.json"), "queue_cap");
    EXPECT_NE(s.rejected("a.error.json").find("This agent already has 29 items waiting. At most 30 can wait."),
              std::string::npos);
    EXPECT_EQ(s.state().queue_ids.size(), 30u);
}

TEST(DropIntake, NewerSidecarLeavesTheDropFolderAlone) {
    IntakeStore s;
    // A sidecar with a version above the one this code writes.
    write_file(sidecar_path(s.root(), "ops"), R"({"version":2,"agent":"ops"})");
    s.drop("a.json", item_drop(kItemTitle));
    s.drop("b.json", "bad");
    auto before = tree_marks(s.drop_dir());
    auto took = s.take({"a.json", "b.json"});
    ASSERT_TRUE(took.ok());
    // The pass succeeds but takes nothing. Even b.json, which is not JSON, is neither moved nor
    // given an error file, as the comparison of the folder before and after shows.
    EXPECT_FALSE(*took);
    EXPECT_EQ(tree_marks(s.drop_dir()), before);
}

// However the error file is blocked, a refused drop leaves the drop folder
// (deleted when it holds a secret, else moved aside when it can be), the
// pass goes on, the failure is logged, and the drops behind the first 40
// names are filed on the next pass instead of waiting for ever.
TEST(DropIntake, RefusedDropsLeaveWhenTheirErrorFileCannotBeWritten) {
    // Where the pass runs: in this process, in a child whose files cannot grow, or in a child
    // under another uid, since root would write into a read-only folder regardless.
    enum class Run { here, full_disk, other_user };
    struct Way {
        const char* what;
        std::function<void(IntakeStore&, const std::vector<std::string>&)> block;
        Run run;
        bool moved;  // the drops without a secret end in rejected/
    };
    const Way ways[] = {
        {"a folder stands at each error file's name",
         [](IntakeStore& s, const std::vector<std::string>& names) {
             for (const auto& n : names) make_dirs(s.drop_dir() / "rejected" / error_file_name(n));
         },
         Run::here, true},
        {"rejected is a file", [](IntakeStore& s, const auto&) { write_file(s.drop_dir() / "rejected", "x"); },
         Run::here, false},
        {"the disk is full", [](IntakeStore&, const auto&) {}, Run::full_disk, true},
        {"rejected is read-only",
         [](IntakeStore& s, const auto&) {
             make_dirs(s.drop_dir() / "rejected");
             ::chmod((s.drop_dir() / "rejected").c_str(), 0500);
         },
         Run::other_user, false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        // Goes on to the next way instead of skipping the test, so the ways that need no root
        // still count for an ordinary user.
        if (way.run == Run::other_user && !can_run_as_other_user()) continue;  // needs root, as in CI
        IntakeStore s;
        ASSERT_TRUE(build_snapshot(s.store()).ok());  // the inbox's records settled
        // The first 40 names: refused, every other one for a card number.
        std::vector<std::string> names;
        // Two digits keep name order and number order the same, 00 to 39.
        for (int i = 0; i < 40; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "weekly-giving-report-%02d.json", i);
            names.push_back(name);
            // Odd numbers are well-formed drops refused for their secrets. Even ones hold no
            // secret and are refused for the comma before the closing brace, so both fates can be
            // checked in one pass.
            s.drop(name, i % 2 ? item_drop(kItemTitle, secrets())
                               : "{\"title\":" + json_text(kItemTitle) + ",\"body\":\"SELECT 1\",}");
        }
        way.block(s, names);
        // Sorts after the forty "weekly" names, so it is the 41st in name order; it is not among
        // the names handed to the first pass.
        const std::string later = "zz-advent-rota.json";
        s.drop(later, item_drop(kItemTitle));

        std::vector<std::string> logged;
        IntakeOptions options;
        options.log = [&](const std::string& line) { logged.push_back(line); };
        // Returns a number instead of using GoogleTest's checks because it may run in a forked
        // child. The log has to be examined in here too: what a child adds to the vector is lost
        // to the parent.
        auto pass = [&]() -> int {
            auto took = s.take(names, "ops", options);
            if (!took.ok()) return 10;
            if (logged.size() != names.size()) return 11;
            // A log line must be a single line and name the agent, but must not give away the
            // drop's name or any of its content.
            for (const auto& line : logged)
                if (line.find('\n') != std::string::npos || line.find("ops") == std::string::npos ||
                    line.find("weekly") != std::string::npos || line.find("8888") != std::string::npos)
                    return 12;
            return 0;
        };
        // The limit of 64 bytes is too small for an error file, while moving a drop aside is a
        // rename that writes no file content, so in this way the drops without a secret are still
        // kept.
        const int status = way.run == Run::here         ? pass()
                           : way.run == Run::full_disk ? run_with_file_size_limit(64, pass)
                                                       : run_as_other_user(s.root().parent_path(), pass);
        EXPECT_EQ(status, 0) << "10: the pass failed, 11: not one log line per drop, 12: a log line names the drop";
        // In the ways that fork, this process's vector stays empty, so the prefix is looked at
        // only when the pass ran here.
        if (way.run == Run::here && !logged.empty()) {
            EXPECT_EQ(logged[0].rfind("ZELK Inbox: ", 0), 0u) << logged[0];
        }

        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_FALSE(s.in_drop(names[i])) << names[i];
            const bool moved = present(s.drop_dir() / "rejected" / names[i]);
            // Odd numbers hold secrets and may not be in rejected/ in any way; even ones are there
            // exactly when this way leaves rejected/ usable.
            EXPECT_EQ(moved, way.moved && i % 2 == 0) << names[i];
        }
        EXPECT_EQ(files_holding_secrets(s.root()), std::vector<std::string>{});

        // The next pass reaches the later drop.
        ASSERT_TRUE(build_snapshot(s.store()).ok());
        EXPECT_FALSE(s.in_drop(later));
        // The later drop becomes item 1: forty refusals have used up no id.
        EXPECT_NE(s.receipt(later).find("\"ops/1\""), std::string::npos);
        EXPECT_EQ(s.state().queue_ids.size(), 1u);
    }
}

// Whatever check refuses a drop first, a drop holding a key, a token or a
// card number is deleted with an error file that gives that first reason,
// and none of them is left anywhere in the store.
TEST(DropIntake, NoSecretIsKeptWhateverTheRefusal) {
    struct Case {
        const char* name;
        std::string text;
        std::string code;
    };
    // A JSON string with its quotes. The first case cuts off the closing quote and adds a lone
    // 0xFF byte inside the string.
    const std::string body = json_text(secrets());
    const std::string title = json_text(kItemTitle);
    // A valid first step for the longer runs, so that the fault lies in a later step and the ones
    // before it have already passed.
    const std::string good_step = "{\"kind\":\"sql\",\"title\":" + json_text(kStep1) + ",\"body\":\"SELECT 1\"}";
    const Case cases[] = {
        {"not-utf8.json", "{\"title\":" + title + ",\"body\":" + body.substr(0, body.size() - 1) + "\xFF\"}",
         "non_utf8_body"},
        {"not-json.json", "{\"title\":" + title + ",\"body\":" + body + ",}", "bad_json"},
        {"byte-order-mark.json", "\xEF\xBB\xBF{\"title\":" + title + ",\"body\":" + body + "}", "bad_json"},
        {"escaped-key-and-card.json",
         "{\"title\":" + title + ",\"body\":\"\\u0041KIAQ3EGUO5CZ7XN2JLM\\n4012 8888 8888 1881\",}", "bad_json"},
        {"body-over-1-mib.json",
         "{\"title\":" + title + ",\"body\":" + json_text(secrets() + std::string(kDropBodyLimit, ' ')) + "}",
         "oversize"},
        {"control-character-in-title.json",
         "{\"title\":\"Weekly giving\\u0007 report for the finance team\",\"body\":" + body + "}", "bad_title"},
        {"version-two.json", "{\"version\":2,\"title\":" + title + ",\"body\":" + body + "}", "version"},
        {"key-as-kind.json",
         "{\"kind\":" + json_text(kAwsKey) + ",\"title\":" + title + ",\"body\":" + json_text(kToken + " " + kCard) +
             "}",
         "bad_kind"},
        {"run-without-title.json", "{\"items\":[{\"title\":" + title + ",\"body\":" + body + "}]}", "bad_title"},
        {"empty-run-with-notes.json", "{\"title\":" + json_text(kRunTitle) + ",\"items\":[],\"notes\":" + body + "}",
         "empty_run"},
        {"empty-step-before-secrets.json",
         "{\"title\":" + json_text(kRunTitle) + ",\"items\":[" + good_step + ",{\"title\":" + json_text(kStep2) +
             ",\"body\":\"\"},{\"title\":\"Check the card on file\",\"body\":" + body + "}]}",
         "empty_body"},
        {"secret-in-long-step-title.json",
         "{\"title\":" + json_text(kRunTitle) + ",\"items\":[" + good_step + ",{\"title\":" +
             json_text("Charge the pledge to card " + kCard) + ",\"body\":" + json_text(kToken) + "}]}",
         "pan"},
        {"queue-full-with-notes.json", "{\"title\":" + title + ",\"body\":\"SELECT 1\",\"notes\":" + body + "}",
         "queue_cap"},
        {"file-over-31-mib.json",
         "{\"title\":" + title + ",\"body\":" + body + "}" + std::string(kDropFileLimit, ' '), "oversize"},
    };
    IntakeStore s;
    std::vector<std::uint64_t> queue;
    for (std::uint64_t id = 1; id <= 30; ++id) {
        s.add_item("ops", id, kItemTitle, "SELECT 1", kT0Ms * 1'000'000);
        queue.push_back(id);
    }
    // The queue is full for all the drops here, so the codes also show the order of the checks: a
    // bad kind or a found card number is reported before the limit, and queue_cap is left to the
    // drop with no earlier fault.
    s.set_state("ops", queue, 31, queue);
    std::vector<std::string> names;
    for (const Case& c : cases) {
        s.drop(c.name, c.text);
        names.push_back(c.name);
    }
    ASSERT_TRUE(s.take(names).ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(s.in_drop(c.name));
        EXPECT_FALSE(present(s.drop_dir() / "rejected" / c.name));
        EXPECT_EQ(s.error_code(c.name), c.code);
        const std::string line =
            nlohmann::json::parse(s.rejected(error_file_name(c.name))).at("line").get<std::string>();
        // The scanner's own refusals say what was found; the others also
        // say that the file is gone.
        if (!is_secret_refusal(DropError{c.code, line})) {
            // The error line has to say that the file is gone, or its agent would look for it in
            // rejected/.
            EXPECT_NE(line.find("deleted"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(files_holding_secrets(s.root()), std::vector<std::string>{});
    // Still the 30 items set up above, so none of the refused drops was filed on its way out.
    EXPECT_EQ(s.state().queue_ids.size(), 30u);

    // The error file after an earlier check, whole.
    EXPECT_EQ(nlohmann::json::parse(s.rejected("version-two.error.json")).at("line"),
              "Drop version 2 is newer than this app reads. Use version 1. The file was deleted because it also "
              "looks like it holds secret or personal data.");
    // The line leaves out the unknown kind, which here is the key itself. The next test shows the
    // other form, which quotes a harmless kind.
    EXPECT_EQ(nlohmann::json::parse(s.rejected("key-as-kind.error.json")).at("line"),
              "Unknown kind. Use sql, prompt, terminal or text. The file was deleted because it also looks like it "
              "holds secret or personal data.");
}

// A refused drop without a secret is still kept for the agent to look at.
TEST(DropIntake, RefusedDropsWithoutSecretsAreKept) {
    IntakeStore s;
    const std::string text = "{\"kind\":\"query\",\"title\":" + json_text(kItemTitle) +
                             ",\"body\":\"SELECT name FROM members WHERE campus = 'S\xC3\xA3o Paulo'\\n\"}";
    s.drop("wrong-kind.json", text);
    ASSERT_TRUE(s.take({"wrong-kind.json"}).ok());
    // Kept byte for byte, accents and escapes included, so the agent finds exactly what it wrote.
    EXPECT_EQ(s.rejected("wrong-kind.json"), text);
    EXPECT_EQ(nlohmann::json::parse(s.rejected("wrong-kind.error.json")).at("line"),
              "Unknown kind \"query\". Use sql, prompt, terminal or text.");
}

TEST(DropIntake, LongNames) {
    IntakeStore s;
    const std::string bad = repeat('b', 245) + ".json";   // 250 bytes
    const std::string good = repeat('g', 245) + ".json";  // 250 bytes
    s.drop(bad, "bad");
    s.drop(good, item_drop(kItemTitle));
    ASSERT_TRUE(s.take({bad, good}).ok());
    EXPECT_FALSE(s.in_drop(bad));
    EXPECT_FALSE(s.in_drop(good));
    EXPECT_EQ(s.rejected(bad), "bad");
    // "<stem>.error.json" would not fit in a folder entry: the stem is cut.
    const std::string error_name = repeat('b', 255 - 11) + ".error.json";
    // The stem has 245 bytes and ".error.json" has 11, together 256, one more than the 255 a
    // folder entry may have; the stem is therefore cut to 244.
    EXPECT_EQ(error_file_name(bad), error_name);
    EXPECT_TRUE(present(s.drop_dir() / "rejected" / error_name));
    // A receipt is stored under the drop's own name without a suffix, so 250 bytes fit and nothing
    // is cut.
    EXPECT_NE(s.receipt(good).find("\"ops/1\""), std::string::npos);
}

TEST(DropIntake, PassStopsAtItsBudget) {
    // A clock on which every look takes 600 ms.
    class SlowClock final : public platform::Clock {
    public:
        // Reading the time also moves it forward, so the pass uses up its time budget just by
        // looking at the clock. The method is const, hence the mutable member.
        time_point now() const override { return t_ += std::chrono::milliseconds(600); }
        void sleep_for(duration d) override { t_ += d; }

    private:
        mutable time_point t_{};
    };
    IntakeStore s;
    for (const char* n : {"a.json", "b.json", "c.json"}) s.drop(n, item_drop(n));
    SlowClock slow;
    IntakeOptions by_time;
    by_time.clock = &slow;
    ASSERT_TRUE(s.take({"a.json", "b.json", "c.json"}, "ops", by_time).ok());
    // The time runs out after the first file. One drop is still taken, so even a very slow pass
    // makes progress, and the rest stay in place for the next.
    EXPECT_FALSE(s.in_drop("a.json"));
    EXPECT_TRUE(s.in_drop("b.json"));
    IntakeOptions by_bytes;
    // Any drop here is larger than one byte, so b.json already exceeds the budget. It is filed all
    // the same, and the pass stops before c.json.
    by_bytes.byte_budget = 1;
    ASSERT_TRUE(s.take({"b.json", "c.json"}, "ops", by_bytes).ok());
    EXPECT_FALSE(s.in_drop("b.json"));
    EXPECT_TRUE(s.in_drop("c.json"));
    // One item from each of the two passes: a.json, then b.json.
    EXPECT_EQ(s.state().queue_ids.size(), 2u);
}

// The record written before each commit: after a crash between filing and
// removing, the next pass finishes the job instead of filing again.
TEST(DropIntake, IntakeRecordFinishesAnInterruptedFiling) {
    struct Case {
        const char* what;
        std::int64_t next_id;  // the state as the crash left it
        bool filed;
    };
    // Both start from a record that claims id 5. A next id of 6 shows that the commit happened; a
    // next id still at 5 shows that it did not.
    const Case cases[] = {
        {"committed before the crash", 6, true},
        {"crashed before the commit", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IntakeStore s;
        const std::string text = item_drop(kItemTitle);
        if (c.filed) {
            s.add_item("ops", 5, "T", "SELECT 1", kT0Ms * 1'000'000);
            s.set_state("ops", {5}, c.next_id, {5});
        } else {
            s.set_state("ops", {}, c.next_id, {});
        }
        s.drop("a.json", text);
        // The record identifies a drop by hash, device and inode as well as by name, so the entry
        // below needs the real numbers of the file just dropped.
        struct stat st {};
        ASSERT_EQ(::lstat((s.drop_dir() / "a.json").c_str(), &st), 0);
        nlohmann::json entry = {{"name", "a.json"},
                                {"sha256", sha256_hex(text)},
                                {"dev", static_cast<std::uint64_t>(st.st_dev)},
                                {"ino", static_cast<std::uint64_t>(st.st_ino)},
                                {"firstId", 5},
                                {"count", 1},
                                {"at", kT0Ms}};
        write_file(s.drop_dir() / kIntakeRecordName, nlohmann::json{{"filed", {entry}}, {"version", 1}}.dump());

        ASSERT_TRUE(s.take({"a.json"}).ok());
        EXPECT_FALSE(s.in_drop("a.json"));
        EXPECT_FALSE(present(s.drop_dir() / kIntakeRecordName));
        // Both cases end alike. If item 5 was committed, the pass only writes the receipt and
        // removes the drop; if not, the drop is filed now and takes the still unused id 5.
        EXPECT_EQ(s.state(), (StateIn{6, {5}, {5}})) << "filed exactly once";
        EXPECT_NE(s.receipt("a.json").find("\"ops/5\""), std::string::npos);
    }
}

TEST(DropIntake, RecordNamesOnlyTheFileThatWasFiled) {
    // The record says a.json was filed, but the name now holds another
    // file: that one is a new drop.
    IntakeStore s;
    s.add_item("ops", 5, "T", "SELECT 1", kT0Ms * 1'000'000);
    s.set_state("ops", {5}, 6, {5});
    // The name is the only thing that agrees with the drop below; the hash, device and inode
    // belong to a different file.
    nlohmann::json entry = {{"name", "a.json"}, {"sha256", sha256_hex("old")}, {"dev", 1}, {"ino", 1},
                            {"firstId", 5},     {"count", 1},                  {"at", kT0Ms}};
    write_file(s.drop_dir() / kIntakeRecordName, nlohmann::json{{"filed", {entry}}, {"version", 1}}.dump());
    s.drop("a.json", item_drop(kItemTitle));
    ASSERT_TRUE(s.take({"a.json"}).ok());
    // Item 5 stays as it was and the new file becomes 6. Trusting the name alone would have
    // removed an unfiled drop.
    EXPECT_EQ(s.state(), (StateIn{7, {5, 6}, {5, 6}}));
}

TEST(DropFiles, NamesFileChecksTheIdentity) {
    IntakeStore s;
    s.drop("a.json", "one");
    // O_PATH is enough here: the descriptor is only a starting point for lookups by name and is
    // not read itself.
    Fd dir(::open(s.drop_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    DropRead read = read_drop_file_at(dir.get(), "a.json");
    ASSERT_FALSE(read.error);
    ASSERT_TRUE(read.id);
    EXPECT_EQ(read.bytes.view(), "one");
    EXPECT_TRUE(names_file_at(dir.get(), "a.json", *read.id));
    // Replaced by another file under the same name (an agent's rename).
    write_file(s.drop_dir() / ".a.tmp", "two");
    // The old and new files exist side by side until this rename, so they cannot share an inode
    // number, and the name now leads to a different file.
    fs::rename(s.drop_dir() / ".a.tmp", s.drop_dir() / "a.json");
    EXPECT_FALSE(names_file_at(dir.get(), "a.json", *read.id));
    // A name that is no longer there gets an error of its own, so a drop withdrawn in the meantime
    // can be told from a refused one.
    EXPECT_EQ(read_drop_file_at(dir.get(), "gone.json").error, drop_error_gone());
}

TEST(DropIntake, SecretsAreRemovedNotKept) {
    // The test rests on the scanner recognising this address; if it did not, the drop would be
    // filed and the checks below would fail for another reason.
    ASSERT_TRUE(secret_kind("a@b.example.com"));
    IntakeStore s;
    // This first refusal leaves a copy of x.json in rejected/. The second drop under that name is
    // deleted for its content, and the older copy must go too, as the last check shows.
    s.drop("x.json", "old refusal");
    ASSERT_TRUE(s.take({"x.json"}).ok());
    s.drop("x.json", item_drop("Mail", "write to a@b.example.com"));
    ASSERT_TRUE(s.take({"x.json"}).ok());
    EXPECT_FALSE(s.in_drop("x.json"));
    EXPECT_EQ(s.error_code("x.json"), "email_value");
    // The error file may name the kind of finding but must not repeat the value found.
    EXPECT_EQ(s.rejected("x.error.json").find("a@b.example.com"), std::string::npos);
    EXPECT_FALSE(present(s.drop_dir() / "rejected" / "x.json"));
}

// A run as agents send them: several steps with titles of real length,
// accents and emoji, filed whole through the snapshot.
TEST(DropIntake, ARealRunIsFiledWhole) {
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"Find gifts recorded twice for the same family in 2025", "SELECT family_id, amount FROM gifts"},
        {"R\xC3\xA9sum\xC3\xA9 des dons en double pour l\xE2\x80\x99\xC3\xA9quipe finance \xF0\x9F\x99\x8F",
         "Summarize the duplicates by fund"},
        {"  Mark the duplicates as reviewed \xE2\x9C\x85 before Sunday  ", "UPDATE gifts SET reviewed = 1"},
        {"List members whose e-mail bounced since the spring \xF0\x9F\x93\xAC", "SELECT id FROM members"},
        {"Count first-time guests at the S\xC3\xA3o Paulo campus", "SELECT COUNT(*) FROM guests"},
    };
    nlohmann::json items = nlohmann::json::array();
    for (const auto& [t, b] : steps) items.push_back({{"kind", "sql"}, {"title", t}, {"body", b}});
    IntakeStore s;
    s.drop("giving-cleanup.json", nlohmann::json{{"version", 1}, {"title", kRunTitle}, {"items", items}}.dump());
    ASSERT_TRUE(build_snapshot(s.store()).ok());

    EXPECT_FALSE(s.in_drop("giving-cleanup.json"));
    EXPECT_FALSE(present(s.drop_dir() / "rejected"));
    EXPECT_EQ(s.state(), (StateIn{6, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}}));
    const Sidecar sc = s.read_sidecar("ops");
    ASSERT_EQ(sc.runs.count("r1"), 1u);
    ASSERT_EQ(sc.runs.at("r1").members.size(), steps.size());
    for (std::uint64_t id = 1; id <= steps.size(); ++id) {
        // The third step's title has two spaces at either end, so the expected title is trimmed
        // before it is joined to the run's.
        const std::string want = kRunTitle + ": " + std::string(trim_space(steps[id - 1].first));
        auto meta = read_item_meta(history_meta_path(s.root(), "ops", id));
        ASSERT_TRUE(meta.ok() && meta->has_value());
        EXPECT_EQ((*meta)->meta.title, want);
        // The title is stored twice, in the item's metadata and in the run's member list, and the
        // two must agree.
        EXPECT_EQ(sc.runs.at("r1").members[id - 1].title, want);
        EXPECT_EQ(read_file(history_dir_path(s.root(), "ops") / (std::to_string(id) + ".body")), steps[id - 1].second);
    }
}

// Through the snapshot, as the watcher and every command run it.
TEST(DropIntake, SnapshotTakesFortyFilesInNameOrder) {
    IntakeStore s;
    for (int i = 0; i < 41; ++i) {
        char name[16];
        // Counts down, so n40 is created first and n00 last; filing in order of creation would
        // give n40 the first id.
        std::snprintf(name, sizeof name, "n%02d.json", 40 - i);
        s.drop(name, item_drop(name));
    }
    // A hidden name, one with another ending, and an ending without a stem. They are not drops, so
    // they must be left in place and not refused.
    for (const char* never : {".hidden.json", "y.tmp", ".json"}) s.drop(never, item_drop(never));
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    // The first pass takes n00 to n39: thirty are filed and fill the queue, and n30 to n39 are
    // refused.
    EXPECT_EQ(s.state().queue_ids.size(), 30u);  // the queue's limit
    EXPECT_EQ(s.error_code("n39.json"), "queue_cap");
    EXPECT_NE(s.receipt("n00.json").find("\"ops/1\""), std::string::npos);
    EXPECT_NE(s.receipt("n01.json").find("\"ops/2\""), std::string::npos);
    EXPECT_TRUE(s.in_drop("n40.json")) << "the 41st waits for the next pass";
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    // The queue is still full, so n40 leaves the drop folder as a refusal and not as an item.
    EXPECT_FALSE(s.in_drop("n40.json"));
    for (const char* never : {".hidden.json", "y.tmp", ".json"}) EXPECT_TRUE(s.in_drop(never)) << never;
}

}  // namespace
}  // namespace zelk::inbox::testing
