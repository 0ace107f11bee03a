// The drop intake on disk: filing, refusing, the files agents read back,
// hostile drop folders, and nothing lost or filed twice.
#include "intake_fixture.hpp"

#include "agent_inbox/drop_files.hpp"
#include "agent_inbox/scanner.hpp"
#include "agent_inbox/timefmt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

namespace zelk::inbox::testing {
namespace {

// Uses lstat rather than stat, so a symbolic link reports its own type and not its target's; the
// link check in RefusedFilesMoveAsideWithTheirErrorFile depends on that. When lstat fails, the
// expectation records the failure with the path and the function returns a zeroed mode, so the
// caller's own check still runs.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

TEST(DropIntake, FilesARunWithItsReceipt) {
    IntakeStore s;
    // The next id is 17 and nothing is listed yet. The two steps of the run therefore take 17 and
    // 18, and the next id ends at 19.
    s.set_state("ops", {}, 17, {});
    s.drop("run.json", R"({"version":1,"title":" T ","items":[)"
                       R"({"kind":"sql","title":"A","body":"SELECT 1"},{"title":"B","body":"note"}]})");
    auto took = s.take({"run.json"});
    ASSERT_TRUE(took.ok()) << took.error();
    // The value inside the result says whether the pass did its work.
    // NewerSidecarLeavesTheDropFolderAlone gets success with false instead.
    EXPECT_TRUE(*took);

    // A finished pass leaves neither the drop nor the intake record behind. A record still present
    // would tell the next pass that a filing had been interrupted.
    EXPECT_FALSE(s.in_drop("run.json"));
    EXPECT_FALSE(present(s.drop_dir() / kIntakeRecordName));
    // The receipt is compared byte for byte, so indentation, key order and the final newline are
    // part of what agents can rely on. Each cite is the agent's name, a slash and the item's id.
    EXPECT_EQ(s.receipt("run.json"),
              "{\n  \"at\": \"2025-01-31T09:05:07.001Z\",\n  \"cites\": [\n    \"ops/17\",\n    \"ops/18\"\n  ],\n"
              "  \"ids\": [\n    17,\n    18\n  ],\n  \"version\": 1\n}\n");
    EXPECT_EQ(s.state(), (StateIn{19, {17, 18}, {17, 18}}));

    const fs::path h = history_dir_path(s.root(), "ops");
    EXPECT_EQ(read_file(h / "17.body"), "SELECT 1");
    EXPECT_EQ(read_file(h / "18.body"), "note");
    auto meta = read_item_meta(h / "18.json");
    ASSERT_TRUE(meta.ok() && meta->has_value());
    // The run's title arrives as " T " and is trimmed before it is joined to the step's own title,
    // which gives "T: B".
    EXPECT_EQ((*meta)->meta.title, "T: B");
    EXPECT_EQ((*meta)->meta.agent, "ops");
    EXPECT_EQ((*meta)->meta.byte_length, 4u);
    EXPECT_FALSE((*meta)->meta.pinned);
    EXPECT_FALSE((*meta)->meta.hotkey);
    EXPECT_EQ(mode_of(h / "17.body") & 0777, 0600u);

    Sidecar sc = s.read_sidecar("ops");
    ASSERT_EQ(sc.items.size(), 2u);
    EXPECT_EQ(sc.items.at(17).type, "sql");
    // The second step names no kind, so its type stays empty instead of falling back to a default.
    EXPECT_EQ(sc.items.at(18).type, std::nullopt);
    EXPECT_EQ(sc.items.at(17).run_id, "r17");
    EXPECT_EQ(sc.items.at(18).state, ItemState::waiting);
    // The run's id is "r" followed by the id of its first item, here 17, and both items carry it
    // as their run_id.
    ASSERT_EQ(sc.runs.count("r17"), 1u);
    const inbox::Run& run = sc.runs.at("r17");
    EXPECT_EQ(run.title, "T");
    EXPECT_EQ(run.created_at, "2025-01-31T09:05:07.000Z");
    ASSERT_EQ(run.members.size(), 2u);
    EXPECT_EQ(run.members[1].id, 18u);
    EXPECT_EQ(run.members[1].title, "T: B");
    // The member keeps the modification time of the metadata file as it stands on disk. It is
    // compared with the value read back above and not with a constant, because the file system
    // sets it.
    EXPECT_EQ(run.members[1].meta_mtime, (*meta)->mtime_ns);
    // Filing moves the last seen mark to the highest new id, 18, and stores that item's hash
    // beside it.
    EXPECT_EQ(sc.last_seen_id, 18u);
    ASSERT_TRUE(sc.last_seen);
    EXPECT_EQ(sc.last_seen->sha256, (*meta)->meta.sha256);
}

// Three files are filed in one pass from a fresh store, so they take ids 1 to 3 in the order
// given. The kind "text" is stored as type "prompt", "terminal" is stored unchanged, and a missing
// kind leaves the type empty.
TEST(DropIntake, SingleItemsAndOneStepRuns) {
    IntakeStore s;
    s.drop("a.json", R"({"title":"Plain","body":"x"})");
    s.drop("b.json", R"({"kind":"text","title":"Words","body":"y"})");
    s.drop("c.json", R"({"title":"R","items":[{"kind":"terminal","title":"only","body":"ls"}]})");
    ASSERT_TRUE(s.take({"a.json", "b.json", "c.json"}).ok());
    EXPECT_EQ(s.state(), (StateIn{4, {1, 2, 3}, {1, 2, 3}}));
    Sidecar sc = s.read_sidecar("ops");
    EXPECT_EQ(sc.items.at(1).type, std::nullopt);
    EXPECT_EQ(sc.items.at(2).type, "prompt");
    EXPECT_EQ(sc.items.at(3).type, "terminal");
    // A run with a single step is filed as a plain item: it gets no run id and the sidecar gains
    // no run. Its title is still joined with the run's, as "R: only" below shows.
    EXPECT_EQ(sc.items.at(3).run_id, std::nullopt);
    EXPECT_TRUE(sc.runs.empty());
    auto meta = read_item_meta(history_meta_path(s.root(), "ops", 3));
    ASSERT_TRUE(meta.ok() && meta->has_value());
    EXPECT_EQ((*meta)->meta.title, "R: only");
}

TEST(DropIntake, NewIdsStartAboveEveryListedId) {
    IntakeStore s;
    s.add_item("ops", 10, "old", "body", kT0Ms * 1'000'000);
    // The stored next id, 3, lags behind the listed id 10. Taking 3 at its word would hand out ids
    // below an existing item, so the new item gets 10 + 1 = 11 and the next id becomes 12.
    s.set_state("ops", {10}, 3, {10});
    s.drop("a.json", item_drop("New"));
    ASSERT_TRUE(s.take({"a.json"}).ok());
    EXPECT_EQ(s.state(), (StateIn{12, {10, 11}, {10, 11}}));
}

// Each hostile entry of a drop folder, and where it ends.
TEST(DropIntake, HostileDropFolder) {
    struct Case {
        const char* what;
        std::function<void(IntakeStore&, const fs::path&)> make;  // makes `x.json`
        std::string code;                                        // empty: filed
    };
    // A small valid drop that the two size cases pad with trailing spaces. JSON allows those
    // spaces, so the length alone decides between filing and "oversize".
    const std::string limit_body = "{\"title\":\"T\",\"body\":\"b\"}";
    const Case cases[] = {
        {"exactly 31 MiB",
         [&](IntakeStore&, const fs::path& p) {
             // Subtracting the length of the valid part makes the whole file exactly
             // kDropFileLimit bytes, which is still accepted.
             write_file(p, limit_body + std::string(kDropFileLimit - limit_body.size(), ' '));
         },
         ""},
        {"one byte more",
         [&](IntakeStore&, const fs::path& p) {
             write_file(p, limit_body + std::string(kDropFileLimit - limit_body.size() + 1, ' '));
         },
         "oversize"},
        {"a link to a valid drop",
         [](IntakeStore& s, const fs::path& p) {
             // The target is itself a valid drop, so the refusal can come only from the entry
             // being a link.
             write_file(s.root() / "outside.json", item_drop("T"));
             ASSERT_EQ(::symlink((s.root() / "outside.json").c_str(), p.c_str()), 0);
         },
         "permissions"},
        {"a folder", [](IntakeStore&, const fs::path& p) { make_dirs(p); }, "permissions"},
        {"a FIFO", [](IntakeStore&, const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "permissions"},
        {"mode 0644 is accepted", [](IntakeStore&, const fs::path& p) { write_file(p, item_drop("T"), 0644); }, ""},
        {"a byte-order mark", [](IntakeStore&, const fs::path& p) { write_file(p, "\xEF\xBB\xBF" + item_drop("T")); },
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
        // Each case needs its own store. The checks below expect the folder of the opposite
        // outcome not to exist, and an earlier case would have created it.
        IntakeStore s;
        c.make(s, s.drop_dir() / "x.json");
        // The string_view makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (std::string_view(c.what) == "a FIFO") {
            // Opening a FIFO for reading could block for ever; the intake
            // must not.
            auto done = std::async(std::launch::async, [&] { return s.take({"x.json"}); });
            ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            ASSERT_TRUE(done.get().ok());
        } else {
            // A refused drop does not make the pass fail. The refusal shows in the error file,
            // while the result stays ok.
            ASSERT_TRUE(s.take({"x.json"}).ok());
        }
        EXPECT_FALSE(s.in_drop("x.json"));
        if (c.code.empty()) {
            // A filed drop leaves one queued item and a receipt under the drop's own name, and the
            // rejected folder is not even created.
            EXPECT_EQ(s.state().queue_ids.size(), 1u);
            EXPECT_TRUE(present(s.drop_dir() / "receipts" / "x.json"));
            EXPECT_FALSE(present(s.drop_dir() / "rejected"));
        } else {
            EXPECT_EQ(s.error_code("x.json"), c.code);
            EXPECT_TRUE(present(s.drop_dir() / "rejected" / "x.json"));
            EXPECT_FALSE(present(s.drop_dir() / "receipts"));
        }
    }
}

TEST(DropIntake, RefusedFilesMoveAsideWithTheirErrorFile) {
    IntakeStore s;
    // The drop is readable by others on purpose: after the move its mode must be 0600, while its
    // bytes stay as they were.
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
    // The new drop is valid JSON of an unsupported version, so both the kept bytes and the error
    // code must differ from the first refusal's.
    EXPECT_EQ(s.rejected("x.json"), R"({"version":2,"title":"T","body":"b"})");
    EXPECT_EQ(s.error_code("x.json"), "version");

    // A link's target is never touched; the link itself moves.
    write_file(s.root() / "target.json", "outside");
    ASSERT_EQ(::symlink((s.root() / "target.json").c_str(), (s.drop_dir() / "l.json").c_str()), 0);
    ASSERT_TRUE(s.take({"l.json"}).ok());
    EXPECT_TRUE(S_ISLNK(mode_of(s.drop_dir() / "rejected" / "l.json")));
    EXPECT_EQ(read_file(s.root() / "target.json"), "outside");

    // An agent's copy of an error file is a drop like any other.
    s.drop("foo.error.json", "{}");
    ASSERT_TRUE(s.take({"foo.error.json"}).ok());
    EXPECT_EQ(s.error_code("foo.error.json"), "bad_title");
}

// With 29 items waiting and room for 30, the run of two would make 31, so it is refused whole and
// neither step is filed. The pass then goes on to the single item, which brings the queue to
// exactly 30.
TEST(DropIntake, QueueLimit) {
    IntakeStore s;
    std::vector<std::uint64_t> queue;
    for (std::uint64_t id = 1; id <= 29; ++id) {
        s.add_item("ops", id, "t", "b", kT0Ms * 1'000'000);
        queue.push_back(id);
    }
    s.set_state("ops", queue, 30, queue);
    s.drop("a.json", R"({"title":"R","items":[{"title":"A","body":"a"},{"title":"B","body":"b"}]})");
    s.drop("b.json", item_drop("One"));
    ASSERT_TRUE(s.take({"a.json", "b.json"}).ok());
    EXPECT_EQ(s.error_code("a.json"), "queue_cap");
    EXPECT_NE(s.rejected("a.error.json").find("This agent already has 29 items waiting. At most 30 can wait."),
              std::string::npos);
    EXPECT_EQ(s.state().queue_ids.size(), 30u);
}

TEST(DropIntake, NewerSidecarLeavesTheDropFolderAlone) {
    IntakeStore s;
    // The sidecar claims version 2, so the pass must not write for this agent. The result is ok
    // with false, and both drops stay: the valid one is not filed and the malformed one is not
    // refused.
    write_file(sidecar_path(s.root(), "ops"), R"({"version":2,"agent":"ops"})");
    s.drop("a.json", item_drop("T"));
    s.drop("b.json", "bad");
    // The marks are taken after both drops are written, so a difference afterwards can come only
    // from the pass.
    auto before = tree_marks(s.drop_dir());
    auto took = s.take({"a.json", "b.json"});
    ASSERT_TRUE(took.ok());
    EXPECT_FALSE(*took);
    EXPECT_EQ(tree_marks(s.drop_dir()), before);
}

// A drop may leave its place only if its refusal can be recorded. Otherwise the agent would lose
// the file without learning why, so it stays with its bytes intact and the pass still returns ok.
TEST(DropIntake, ARefusalThatCannotBeWrittenLeavesTheDrop) {
    struct Case {
        const char* what;
        std::function<void(IntakeStore&)> block;
    };
    const Case cases[] = {
        {"rejected/ is a file", [](IntakeStore& s) { write_file(s.drop_dir() / "rejected", "x"); }},
        {"the error file's name is a folder", [](IntakeStore& s) { make_dirs(s.drop_dir() / "rejected" / "x.error.json"); }},
    };
    for (const auto& c : cases) {
        IntakeStore s;
        c.block(s);
        s.drop("x.json", "bad");
        ASSERT_TRUE(s.take({"x.json"}).ok()) << c.what;
        EXPECT_EQ(read_file(s.drop_dir() / "x.json"), "bad") << c.what;
    }
}

TEST(DropIntake, LongNames) {
    IntakeStore s;
    const std::string bad = repeat('b', 245) + ".json";   // 250 bytes
    const std::string good = repeat('g', 245) + ".json";  // 250 bytes
    s.drop(bad, "bad");
    s.drop(good, item_drop("T"));
    ASSERT_TRUE(s.take({bad, good}).ok());
    EXPECT_FALSE(s.in_drop(bad));
    EXPECT_FALSE(s.in_drop(good));
    EXPECT_EQ(s.rejected(bad), "bad");
    // "<stem>.error.json" would not fit in a folder entry: the stem is cut.
    const std::string error_name = repeat('b', 255 - 11) + ".error.json";
    EXPECT_EQ(error_file_name(bad), error_name);
    EXPECT_TRUE(present(s.drop_dir() / "rejected" / error_name));
    // The refused file comes first in the list but uses up no id, so the good one is still ops/1.
    // Its receipt keeps the full 250-byte name, since no suffix is added.
    EXPECT_NE(s.receipt(good).find("\"ops/1\""), std::string::npos);
}

TEST(DropIntake, PassStopsAtItsBudget) {
    // A clock on which every look takes 600 ms.
    class SlowClock final : public platform::Clock {
    public:
        // Reading the time moves it forward, so the time budget runs out after a fixed number of
        // looks and the test does not depend on the speed of the machine.
        time_point now() const override { return t_ += std::chrono::milliseconds(600); }
        void sleep_for(duration d) override { t_ += d; }

    private:
        // Mutable because now() is const in the interface and still has to advance the time.
        mutable time_point t_{};
    };
    IntakeStore s;
    for (const char* n : {"a.json", "b.json", "c.json"}) s.drop(n, item_drop(n));
    SlowClock slow;
    IntakeOptions by_time;
    // The options hold a bare pointer, so the clock must outlive the call to take.
    by_time.clock = &slow;
    ASSERT_TRUE(s.take({"a.json", "b.json", "c.json"}, "ops", by_time).ok());
    // The first file is taken and the rest wait in the drop folder for a later pass.
    EXPECT_FALSE(s.in_drop("a.json"));
    EXPECT_TRUE(s.in_drop("b.json"));
    IntakeOptions by_bytes;
    // A budget of one byte is smaller than the drop itself, yet the first file is still taken.
    // Without that, a file larger than the budget would block the folder for good.
    by_bytes.byte_budget = 1;
    ASSERT_TRUE(s.take({"b.json", "c.json"}, "ops", by_bytes).ok());
    EXPECT_FALSE(s.in_drop("b.json"));
    EXPECT_TRUE(s.in_drop("c.json"));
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
    // The record below claims one item starting at id 5. A next id of 6 with item 5 listed means
    // the commit happened; a next id of 5 with nothing listed means it did not.
    const Case cases[] = {
        {"committed before the crash", 6, true},
        {"crashed before the commit", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IntakeStore s;
        const std::string text = item_drop("T");
        if (c.filed) {
            s.add_item("ops", 5, "T", "SELECT 1", kT0Ms * 1'000'000);
            s.set_state("ops", {5}, c.next_id, {5});
        } else {
            s.set_state("ops", {}, c.next_id, {});
        }
        s.drop("a.json", text);
        // The record identifies the drop by device and inode as well as by hash, so these are read
        // from the file just written, and the drop has to exist before the record is built.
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
        // Both cases end in the same state. After a commit the pass only writes the receipt and
        // removes the drop; before one it files the drop now, under the same id 5.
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
    // Name, id and count look right, but the hash, device and inode do not belong to the file now
    // in the folder. The pass must not treat it as filed: it gets id 6, and the next id becomes 7.
    nlohmann::json entry = {{"name", "a.json"}, {"sha256", sha256_hex("old")}, {"dev", 1}, {"ino", 1},
                            {"firstId", 5},     {"count", 1},                  {"at", kT0Ms}};
    write_file(s.drop_dir() / kIntakeRecordName, nlohmann::json{{"filed", {entry}}, {"version", 1}}.dump());
    s.drop("a.json", item_drop("Again"));
    ASSERT_TRUE(s.take({"a.json"}).ok());
    EXPECT_EQ(s.state(), (StateIn{7, {5, 6}, {5, 6}}));
}

TEST(DropFiles, NamesFileChecksTheIdentity) {
    IntakeStore s;
    s.drop("a.json", "one");
    // O_PATH gives a descriptor that only locates the folder, which is enough as the base for
    // calls that take a name relative to it.
    Fd dir(::open(s.drop_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    DropRead read = read_drop_file_at(dir.get(), "a.json");
    ASSERT_FALSE(read.error);
    ASSERT_TRUE(read.id);
    EXPECT_EQ(read.bytes, "one");
    EXPECT_TRUE(names_file_at(dir.get(), "a.json", *read.id));
    // Replaced by another file under the same name (an agent's rename).
    write_file(s.drop_dir() / ".a.tmp", "two");
    fs::rename(s.drop_dir() / ".a.tmp", s.drop_dir() / "a.json");
    EXPECT_FALSE(names_file_at(dir.get(), "a.json", *read.id));
    // A name that has vanished has an error value of its own, which lets a caller tell it from a
    // file that must be refused.
    EXPECT_EQ(read_drop_file_at(dir.get(), "gone.json").error, drop_error_gone());
}

TEST(DropIntake, SecretsAreRemovedNotKept) {
    // Checks the premise first: if the sample text did not count as a secret, the rest of the test
    // would prove nothing.
    ASSERT_TRUE(secret_kind("a@b.example.com"));
    IntakeStore s;
    // The first refusal leaves a copy at rejected/x.json. The second, under the same name, must
    // clear that old copy as well as the new drop, so that the error file does not stand beside
    // content it does not describe.
    s.drop("x.json", "old refusal");
    ASSERT_TRUE(s.take({"x.json"}).ok());
    s.drop("x.json", item_drop("Mail", "write to a@b.example.com"));
    ASSERT_TRUE(s.take({"x.json"}).ok());
    EXPECT_FALSE(s.in_drop("x.json"));
    EXPECT_EQ(s.error_code("x.json"), "email_value");
    // The error file gives the kind of secret found and does not quote the value.
    EXPECT_EQ(s.rejected("x.error.json").find("a@b.example.com"), std::string::npos);
    EXPECT_FALSE(present(s.drop_dir() / "rejected" / "x.json"));
}

// Through the snapshot, as the watcher and every command run it.
TEST(DropIntake, SnapshotTakesFortyFilesInNameOrder) {
    IntakeStore s;
    for (int i = 0; i < 41; ++i) {
        char name[16];
        // The names are created from n40 down to n00, the reverse of name order, so a pass that
        // followed creation order would give n00 the wrong id.
        std::snprintf(name, sizeof name, "n%02d.json", 40 - i);
        s.drop(name, item_drop(name));
    }
    for (const char* never : {".hidden.json", "y.tmp", ".json"}) s.drop(never, item_drop(never));
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    // One pass handles forty files, n00 to n39. The first thirty fill the queue and the other ten,
    // n30 to n39, are refused with "queue_cap".
    EXPECT_EQ(s.state().queue_ids.size(), 30u);  // the queue's limit
    EXPECT_EQ(s.error_code("n39.json"), "queue_cap");
    EXPECT_NE(s.receipt("n00.json").find("\"ops/1\""), std::string::npos);
    EXPECT_NE(s.receipt("n01.json").find("\"ops/2\""), std::string::npos);
    EXPECT_TRUE(s.in_drop("n40.json")) << "the 41st waits for the next pass";
    ASSERT_TRUE(build_snapshot(s.store()).ok());
    EXPECT_FALSE(s.in_drop("n40.json"));
    // Names that start with a dot or lack the .json ending are neither filed nor refused, so they
    // are still there after both passes.
    for (const char* never : {".hidden.json", "y.tmp", ".json"}) EXPECT_TRUE(s.in_drop(never)) << never;
}

}  // namespace
}  // namespace zelk::inbox::testing
