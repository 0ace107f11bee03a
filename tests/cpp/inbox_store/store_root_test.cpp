// Store root resolution, the root record, initialisation of the tree, and
// the clipboard adapter.
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "fixture.hpp"
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zelk::inbox::testing {
namespace {

// Sets or clears one environment variable for one test.
class EnvVar {
public:
    // The old value is copied into a string before anything changes, because the pointer from
    // getenv may no longer be valid after setenv or unsetenv. The name is kept as a bare pointer,
    // so it must outlive this object.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = std::getenv(name_)) old_ = v;
        if (value) ::setenv(name_, value->c_str(), 1);
        else ::unsetenv(name_);
    }
    // Puts back what the constructor found. When two objects for the same variable are nested, the
    // inner one goes first, so each restores the value that its outer neighbour had set.
    ~EnvVar() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after another object had set it.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    // Empty optional means the variable was unset; a variable set to an empty string holds "" here
    // and is restored as such.
    std::optional<std::string> old_;
};

// Sets or clears AGENT_INBOX_DATA_ROOT for one test.
struct EnvRoot : EnvVar {
    explicit EnvRoot(std::optional<std::string> value) : EnvVar(kRootEnvVar, std::move(value)) {}
};

// A data folder and a home path inside one temporary folder. The members are initialised in the
// order written, so tmp must stay first: data and home are built from it. The data folder is
// created, the home folder is only named. home_fn captures this, so the object must stay where it
// was made; the EnvVar member already rules out copying.
struct RootCase {
    TempDir tmp{fast_base()};
    fs::path data = tmp.path() / "data";
    fs::path home = tmp.path() / "home";
    std::function<std::optional<std::string>()> home_fn = [this] { return std::optional<std::string>(home.string()); };
    // Unset here so that default_root() holds whatever the environment of the test run contains.
    EnvVar no_xdg{"XDG_DATA_HOME", std::nullopt};
    RootCase() { make_dirs(data); }
    fs::path default_root() const { return home / ".local/share/ZELK/Inbox"; }
    // The mode is a parameter because a record that the group can read is ignored.
    void record(const std::string& text, mode_t mode = 0600) { write_file(data / kRootRecordName, text, mode); }
};

TEST(StoreRoot, PathFromText) {
    // Doubled slashes, "." parts and a trailing slash go, so this becomes /a/b/c. The ".." in the
    // next case stays, since dropping it with the part before it could name another folder when
    // that part is a link.
    EXPECT_EQ(path_from_text("/a//b/./c/"), fs::path("/a/b/c"));
    EXPECT_EQ(path_from_text("/a/../b"), fs::path("/a/../b"));
    EXPECT_EQ(path_from_text("rel/./x"), fs::path("rel/x"));
    EXPECT_EQ(path_from_text("/"), fs::path("/"));
    // Nothing would be left of this text without its "." part, so it is expected back as it
    // stands.
    EXPECT_EQ(path_from_text("./"), fs::path("./"));
}

TEST(StoreRoot, Resolution) {
    struct Case {
        const char* what;
        std::optional<std::string> env;
        std::optional<std::string> record;
        mode_t record_mode;
        // Which of the three sources should supply the root; the loop turns it into a path, as two
        // of the paths depend on the temporary folder.
        enum { Env, Rec, Default } expect;
        RootKind kind;
    };
    // One byte over the cap, the smallest size that counts as too large.
    const std::string big(kRootRecordCap + 1, ' ');
    const Case cases[] = {
        {"nothing: the default", std::nullopt, std::nullopt, 0600, Case::Default, RootKind::zelk},
        {"empty variable counts as unset", std::string(""), std::nullopt, 0600, Case::Default, RootKind::zelk},
        {"variable wins over a record", std::string("ENV"), R"({"version":1,"root":"/rec","kind":"recorded"})", 0600,
         Case::Env, RootKind::env},
        {"recorded kind", std::nullopt, R"({"kind":"recorded","root":"/rec","version":1})", 0600, Case::Rec,
         RootKind::recorded},
        {"array form", std::nullopt, R"([1,"/rec","zelk"])", 0600, Case::Rec, RootKind::zelk},
        {"version 2", std::nullopt, R"({"version":2,"root":"/rec","kind":"zelk"})", 0600, Case::Default,
         RootKind::zelk},
        {"relative root", std::nullopt, R"({"version":1,"root":"rec","kind":"zelk"})", 0600, Case::Default,
         RootKind::zelk},
        {"empty root", std::nullopt, R"({"version":1,"root":"","kind":"zelk"})", 0600, Case::Default, RootKind::zelk},
        {"unknown kind", std::nullopt, R"({"version":1,"root":"/rec","kind":"home"})", 0600, Case::Default,
         RootKind::zelk},
        {"missing field", std::nullopt, R"({"version":1,"root":"/rec"})", 0600, Case::Default, RootKind::zelk},
        {"repeated key", std::nullopt, R"({"version":1,"root":"/x","root":"/rec","kind":"zelk"})", 0600,
         Case::Default, RootKind::zelk},
        {"readable by the group", std::nullopt, R"({"version":1,"root":"/rec","kind":"zelk"})", 0640, Case::Default,
         RootKind::zelk},
        {"too large", std::nullopt, big, 0600, Case::Default, RootKind::zelk},
    };
    for (const auto& c : cases) {
        RootCase rc;
        // The table is built before any temporary folder exists, so its text "ENV" is a marker
        // that is swapped for this path. Other values, such as the empty string, go into the
        // variable unchanged.
        const std::string env_root = (rc.tmp.path() / "env-root").string();
        EnvRoot env(c.env ? std::optional<std::string>(*c.env == "ENV" ? env_root : *c.env) : std::nullopt);
        if (c.record) rc.record(*c.record, c.record_mode);
        RootResolution r = resolve_store_root(rc.data, rc.home_fn);
        ASSERT_TRUE(r.root) << c.what;
        // True in every row, even when the variable names the root, because each row has both a
        // data folder and a home. PathBWithoutDataFolderOrHome covers the other side.
        EXPECT_TRUE(r.initialise) << c.what;
        EXPECT_EQ(r.kind, c.kind) << c.what;
        // A bad record is not an error: resolution falls through to the default root, and the kind
        // falls back with it to zelk.
        const fs::path expect = c.expect == Case::Env ? fs::path(env_root)
                                : c.expect == Case::Rec ? fs::path("/rec")
                                                        : rc.default_root();
        EXPECT_EQ(*r.root, expect) << c.what;
    }
}

TEST(StoreRoot, DefaultFollowsTheUsersDataFolder) {
    RootCase rc;
    EnvRoot env(std::nullopt);
    struct Case {
        std::optional<std::string> xdg;
        fs::path expect;
    };
    // Only an absolute XDG_DATA_HOME is used. With it the root is xdg/ZELK/Inbox directly; a
    // relative or empty value counts as unset and gives the path below .local/share in the home
    // folder.
    const Case cases[] = {
        {std::nullopt, rc.home / ".local/share/ZELK/Inbox"},
        {(rc.tmp.path() / "xdg").string(), rc.tmp.path() / "xdg/ZELK/Inbox"},
        {std::string("relative/xdg"), rc.home / ".local/share/ZELK/Inbox"},
        {std::string(""), rc.home / ".local/share/ZELK/Inbox"},
    };
    for (const auto& c : cases) {
        // Overrides the unset state that RootCase made, and returns to it at the end of each pass.
        EnvVar xdg("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(resolve_store_root(rc.data, rc.home_fn).root, c.expect) << c.xdg.value_or("(unset)");
        // The same root is expected without a data folder; that folder only decides where a record
        // is looked for and whether to initialise.
        EXPECT_EQ(resolve_store_root(std::nullopt, rc.home_fn).root, c.expect) << c.xdg.value_or("(unset)");
    }
}

TEST(StoreRoot, PathBWithoutDataFolderOrHome) {
    RootCase rc;
    {
        // The inner block ends this object before the one below sets the same variable.
        EnvRoot env(std::nullopt);
        RootResolution r = resolve_store_root(std::nullopt, rc.home_fn);
        EXPECT_EQ(r.root, rc.default_root());
        // The root is still named, but the caller is told not to set it up when there is no data
        // folder.
        EXPECT_FALSE(r.initialise);
        RootResolution none = resolve_store_root(rc.data, [] { return std::optional<std::string>(); });
        EXPECT_FALSE(none.root) << "no home and no variable: no root";
        EXPECT_FALSE(none.initialise);
    }
    // With the variable set, no home is needed to find a root. The text is tidied as in
    // PathFromText, from /x//y/ to /x/y, yet initialise stays false because the home is absent.
    EnvRoot env(std::string("/x//y/"));
    RootResolution r = resolve_store_root(rc.data, [] { return std::optional<std::string>(); });
    EXPECT_EQ(r.root, fs::path("/x/y"));
    EXPECT_FALSE(r.initialise);
}

TEST(StoreRoot, RecordText) {
    EXPECT_EQ(render_root_record("/a/b"), "{\n  \"version\": 1,\n  \"root\": \"/a/b\",\n  \"kind\": \"zelk\"\n}\n");
    RootCase rc;
    // Neither new nor new/data exists yet, so recording has to create the folders as well as the
    // file.
    record_store_root(rc.tmp.path() / "new/data", "/a/b");
    EXPECT_EQ(read_file(rc.tmp.path() / "new/data" / kRootRecordName), render_root_record("/a/b"));
    // The byte ff is not valid UTF-8. It is rendered as the replacement character U+FFFD, the
    // bytes ef bf bd, so the record still parses but its root differs from the path given.
    auto parsed = parse_root_record(render_root_record("/a/\xff"));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->root, "/a/\xef\xbf\xbd");
}

TEST(StoreInit, NewTreeAndSecondStart) {
    TempDir tmp{fast_base()};
    const fs::path root = tmp.path() / "missing/parent/Inbox";
    ASSERT_TRUE(init_store(root));
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "missing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a missing parent is created private";
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Compared byte for byte, including the blank line inside each empty container and the missing
    // newline at the end. A change of JSON writer or of key order would fail here.
    EXPECT_EQ(read_file(root / "config.json"),
              "{\n  \"hotkeys\" : {\n    \"inboxes\" : {\n\n    },\n    \"panel\" : {\n      \"display\" : "
              "\"Ctrl+Shift+V\",\n      \"keyCode\" : 9,\n      \"modifiers\" : 4608\n    },\n    \"pins\" : {\n\n    "
              "}\n  },\n  \"inboxes\" : [\n\n  ]\n}");
    EXPECT_EQ(read_file(root / "generation"), "1\n");
    EXPECT_EQ(read_file(root / "zelk/root.json"), "{\n  \"createdBy\": \"Zelkwork\",\n  \"version\": 1\n}\n");
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check.
    for (const char* d : {"inboxes", "zelk", "zelk/drop"}) {
        ASSERT_EQ(::lstat((root / d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
    }
    const std::string agents = read_file(root / "AGENTS.md");
    EXPECT_TRUE(agents.starts_with(std::string(kAgentsBegin))) << agents;
    EXPECT_TRUE(agents.ends_with(std::string(kAgentsEnd) + "\n"));

    // A second start changes nothing.
    write_file(root / "generation", "7\n");
    // The generation now holds 7 instead of the initial 1, so a start that wrote the first value
    // again would be a change.
    auto before = tree_marks(root);
    ASSERT_TRUE(init_store(root));
    EXPECT_EQ(tree_marks(root), before);

    // A deleted AGENTS.md is made again; a missing root.json is not, while
    // config.json exists.
    fs::remove(root / "AGENTS.md");
    fs::remove(root / "zelk/root.json");
    ASSERT_TRUE(init_store(root));
    EXPECT_TRUE(present(root / "AGENTS.md"));
    EXPECT_FALSE(present(root / "zelk/root.json"));
}

// Initialisation answers what later operations will find: a configuration
// that is not a regular file is refused now (and nothing is written over
// it), where before set-up stayed silent and every later operation answered
// `permissions`.
TEST(StoreInit, ConfigThatIsNotARegularFileIsRefused) {
    struct Case {
        const char* name;
        // Places the odd object at the config path; outside is the temporary folder above the
        // root, where link targets can live.
        std::function<void(const fs::path& config, const fs::path& outside)> make;
    };
    const Case cases[] = {
        {"link to a file",
         [](const fs::path& c, const fs::path& out) {
             // The target holds well-formed JSON, so the refusal comes from the link and not from
             // what it leads to.
             write_file(out / "real.json", "{\"inboxes\":[\"ops\"]}");
             ASSERT_EQ(::symlink((out / "real.json").c_str(), c.c_str()), 0);
         }},
        {"dangling link", [](const fs::path& c, const fs::path& out) {
             ASSERT_EQ(::symlink((out / "none.json").c_str(), c.c_str()), 0);
         }},
        {"folder", [](const fs::path& c, const fs::path&) { ASSERT_EQ(::mkdir(c.c_str(), 0700), 0); }},
        {"FIFO", [](const fs::path& c, const fs::path&) { ASSERT_EQ(::mkfifo(c.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp{fast_base()};
        const fs::path root = tmp.path() / "Inbox";
        // A full tree is made first and only config.json is swapped, so the refusal can be put
        // down to that one entry.
        ASSERT_TRUE(init_store(root));
        fs::remove(root / "config.json");
        c.make(root / "config.json", tmp.path());
        // Marks are taken from the folder above the root, so that a write through a link to its
        // target would be covered too.
        const auto before = tree_marks(tmp.path());
        auto s = init_store(root);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), InboxError::permissions);
        EXPECT_EQ(tree_marks(tmp.path()), before);
    }
}

// The folders above a root are followed as named: a home folder that is
// itself a link, with none of the root's parents made yet, initialises.
TEST(StoreInit, RootBelowALinkedAncestor) {
    TempDir tmp{fast_base()};
    make_dirs(tmp.path() / "disk" / "home");
    fs::create_directory_symlink(tmp.path() / "disk" / "home", tmp.path() / "home");
    const fs::path root = tmp.path() / "home" / ".local/share/ZELK/Inbox";
    ASSERT_TRUE(init_store(root));
    EXPECT_TRUE(present(tmp.path() / "disk/home/.local/share/ZELK/Inbox/config.json"));
    struct stat st {};
    // Looked up through the real path under disk, which shows that the new parents were made
    // behind the link and are private.
    ASSERT_EQ(::lstat((tmp.path() / "disk/home/.local").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The root itself stays refused as a link.
    fs::create_directory_symlink(root, tmp.path() / "linked-root");
    auto s = init_store(tmp.path() / "linked-root");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), InboxError::permissions);
}

TEST(StoreInit, Failures) {
    TempDir tmp{fast_base()};
    // A root open to others.
    make_dirs(tmp.path() / "open");
    ::chmod((tmp.path() / "open").c_str(), 0755);
    // The folder exists with mode 0755, so it is the access of group and others that gets it
    // refused.
    auto s = init_store(tmp.path() / "open");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), InboxError::permissions);
    // A parent that is a plain file.
    write_file(tmp.path() / "blocker", "x");
    s = init_store(tmp.path() / "blocker/Inbox");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), InboxError::permissions) << "ENOTDIR is a permissions error";
}

TEST(StoreInit, RootLockHeldElsewhereIsBusy) {
    TempDir tmp{fast_base()};
    const fs::path root = tmp.path() / "Inbox";
    ASSERT_TRUE(init_store(root));
    // The lock stays held until the end of the test, so the attempt below cannot get it at any
    // point.
    auto held = acquire_lock(root / ".lock");
    ASSERT_TRUE(held.ok());
    platform::fake::FakeClock clock;
    Status s;
    // The second attempt runs on a thread of its own while this one holds the lock. The join must
    // come before s is read, as it orders the thread's write before the checks.
    std::thread t([&] { s = init_store(root, clock); });
    t.join();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), InboxError::busy);
    // Waiting is counted on the fake clock, so the time can be compared exactly: the attempt gives
    // up after the whole timeout.
    EXPECT_EQ(clock.elapsed(), platform::fake::FakeClock::duration(kLockTimeout));
}

TEST(StoreClipboard, AdapterReportsFailures) {
    platform::fake::FakeApplication app;
    auto clip = make_app_clipboard(app);
    // The adapter returns something false on success and something true on failure, so
    // EXPECT_FALSE here means that the write worked.
    EXPECT_FALSE(clip->clipboard_write_text("hello"));
    EXPECT_EQ(app.fake_clipboard().content().text, "hello");
    EXPECT_FALSE(clip->clipboard_clear());
    app.fake_clipboard().fail_writes(true);
    EXPECT_TRUE(clip->clipboard_write_text("x"));
}

}  // namespace
}  // namespace zelk::inbox::testing
