/*
 * Exercises the store's filesystem primitives on real entries in temporary folders, where they
 * must accept private entries of the caller and refuse links, foreign owners and loose modes. Most
 * tests build an entry of a chosen kind, owner and mode, call a primitive on it and compare the
 * error, reduced by outcome(), with the expected one. Many then look at modes, contents and names
 * on disk, so that a refusal which still changed something is caught. Name parsing and folders
 * come first, then single files, then the result and runner folders. Tests with links that leave
 * the root watch a second temporary folder, the canary, for changes.
 */
#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/model.hpp"
#include "agent_inbox/store/private_fs.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace zelk::inbox {
namespace {

using namespace testing;

// An error, or nullopt for success, from any of the primitives.
template <class T>
std::optional<InboxError> outcome(const Result<T>& r) {
    // Drops the value, so results carrying different types can be compared with one expected type.
    return r.ok() ? std::nullopt : std::optional<InboxError>(r.error());
}
std::optional<InboxError> outcome(const Status& s) {
    return s.ok() ? std::nullopt : std::optional<InboxError>(s.error());
}

// Has the exact type that outcome() returns, so table rows can mix success and errors and still be
// compared directly.
constexpr std::optional<InboxError> kOk = std::nullopt;
constexpr std::optional<InboxError> kPerm = InboxError::permissions;

// An id becomes a path component, as in /s/inboxes/ops, so "..", "a/b" and "a.b" must fail. The
// rows also fix the length at 1 to 32 and allow a hyphen at the end but not at the start.
TEST(AgentIds, Table) {
    struct Case {
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"a", true},  {"0", true},   {"a-", true},  {"ops-2", true}, {std::string(32, 'a'), true},
        {"", false},  {std::string(33, 'a'), false}, {"-a", false},  {"Ops", false}, {"a_b", false},
        {"a.b", false}, {"a/b", false}, {"..", false}, {"a b", false}, {"\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_agent_id(c.id), c.valid) << c.id;
}

TEST(ItemIds, FileNamesTable) {
    struct Case {
        const char* name;
        // Empty, written {} in the rows, means the name must be rejected.
        std::optional<std::uint64_t> id;
    };
    // Ten digits pass and eleven fail. 9999999999 does not fit in 32 bits, hence the 64-bit id.
    // Leading zeros are refused, so 7.json and 007.json cannot both stand for the same id.
    const Case cases[] = {
        {"12.json", 12},   {"9999999999.json", 9'999'999'999ULL}, {"1.json", 1},
        {"007.json", {}},  {"0.json", {}},   {"12.JSON", {}},   {"12345678901.json", {}},
        {".json", {}},     {"12", {}},       {"12.json.tmp", {}}, {"+1.json", {}}, {"1a.json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_id_json_name(c.name), c.id) << c.name;
    EXPECT_EQ(parse_id_digits("42"), 42u);
    EXPECT_EQ(parse_id_digits(""), std::nullopt);
    EXPECT_EQ(parse_id_digits("01"), std::nullopt);
    // The length 3 is needed because the bytes start with a NUL; without it the view would be
    // empty. The 0xff byte shows that a negative char does not spill extra digits.
    EXPECT_EQ(hex_lower(std::string_view("\x00\xff\x0a", 3)), "00ff0a");
}

TEST(PrivateDirs, ModesAndKinds) {
    TempDir t;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Three answers are possible: true for a private folder, false for a missing one, and an
        // error for an entry that is there but refused.
        Result<bool> expect;
    };
    // 0500 passes while 0701 fails on a single bit, so the rule concerns group and other bits and
    // is not a comparison with 0700.
    const Case cases[] = {
        {"private", [](const fs::path& p) { make_dir(p, 0700); }, true},
        {"read-only for the owner", [](const fs::path& p) { make_dir(p, 0500); }, true},
        {"group bits", [](const fs::path& p) { make_dir(p, 0750); }, InboxError::permissions},
        {"other bits", [](const fs::path& p) { make_dir(p, 0701); }, InboxError::permissions},
        {"another owner",
         [](const fs::path& p) {
             // The mode is a good one, which leaves the owner as the sole reason for refusal.
             make_dir(p, 0700);
             give_to_other_user(p);
         },
         InboxError::permissions},
        {"a file", [](const fs::path& p) { write_file(p, "x"); }, InboxError::permissions},
        {"a link to a private folder",
         [&](const fs::path& p) {
             // The target would pass on its own, so the error must come from the link.
             make_dir(t / "target", 0700);
             fs::create_directory_symlink(t / "target", p);
         },
         InboxError::permissions},
        {"missing", [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        // The row is found by its text, so renaming it in the table without changing this string
        // would run it where ownership cannot be changed.
        if (std::string_view(c.name) == "another owner" && !can_give_away()) continue;
        // The pointer difference is the row's index, giving d-0, d-1 and so on. It works because c
        // is a reference into the array; a copy would break it.
        const fs::path p = t / (std::string("d-") + std::to_string(&c - cases));
        c.make(p);
        auto r = check_private_dir(p);
        EXPECT_EQ(outcome(r), outcome(c.expect)) << c.name;
        // The errors were compared above; the bools are compared just when both sides hold one.
        if (r.ok() && c.expect.ok()) {
            EXPECT_EQ(*r, *c.expect) << c.name;
        }
    }
    // The folder itself is private, so the spelling is what gets refused. With a trailing slash or
    // dot the system resolves a link in last place, and a check that does not follow links would
    // miss it.
    EXPECT_EQ(outcome(check_private_dir(t.path().string() + "/")), kPerm);
    EXPECT_EQ(outcome(check_private_dir(t.path().string() + "/.")), kPerm);
}

TEST(PrivateDirs, EnsureMakesOneFolderAndRepairsNothing) {
    TempDir t;
    const fs::path made = t / "new";
    ASSERT_TRUE(ensure_private_dir(made).ok());
    EXPECT_EQ(mode_of(made), 0700u);
    // A second call on a folder that is already private succeeds, so callers need not test for it
    // first.
    EXPECT_TRUE(ensure_private_dir(made).ok());
    // Parents are not made.
    EXPECT_FALSE(ensure_private_dir(t / "a" / "b").ok());
    EXPECT_FALSE(exists_nofollow(t / "a"));
    // A folder open to others stays refused and keeps its mode.
    make_dir(t / "open", 0755);
    EXPECT_EQ(outcome(ensure_private_dir(t / "open")), kPerm);
    EXPECT_EQ(mode_of(t / "open"), 0755u);
    // The umask does not leak into the mode.
    const mode_t old = ::umask(0777);
    // EXPECT and not ASSERT, because a failed ASSERT would return before the umask is restored,
    // and the umask belongs to the whole process.
    EXPECT_TRUE(ensure_private_dir(t / "masked").ok());
    ::umask(old);
    EXPECT_EQ(mode_of(t / "masked"), 0700u);
}

// As an ordinary user (not root, who may open any folder), a folder made
// under a umask of 0777 still ends with mode 0700, and a runner folder of
// mode 0000 is repaired.
TEST(PrivateDirs, ModesSetWithoutReadPermission) {
    if (!can_give_away()) GTEST_SKIP() << "needs root to hand the folder to another user";
    TempDir t;
    // The child drops to this user and must own the store folder to create anything in it.
    give_to_other_user(t.path());
    // Giving up root cannot be undone, so it happens in a child. The child leaves through _exit,
    // which neither returns into gtest nor runs the destructor of t.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user id is no longer root, the process may not switch to
        // that group.
        if (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(2);
        ::umask(0777);
        if (!ensure_private_dir(t / "zelk").ok() || mode_of(t / "zelk") != 0700) ::_exit(3);
        ::umask(022);
        ::mkdir((t / "zelk" / "runner").c_str(), 0700);
        ::mkdir((t / "zelk" / "runner" / "ops").c_str(), 0);
        ::chmod((t / "zelk" / "runner" / "ops").c_str(), 0);
        // The owner cannot open a folder of mode 0000 for reading but may still change its mode,
        // so the repair must not depend on such an open.
        if (!open_runner_dir(t.path(), "ops") || mode_of(t / "zelk" / "runner" / "ops") != 0700) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, not after a signal. It names the
    // failed step: 2 for dropping root, 3 for the new folder, 4 for the runner folder.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PrivateDirs, PathWalkBelowTheRoot) {
    TempDir t;
    make_dir(t / "a");
    make_dir(t / "a" / "b");
    EXPECT_EQ(*check_private_path(t.path(), t / "a" / "b"), true);
    EXPECT_EQ(*check_private_path(t.path(), t.path()), true);
    // The walk ends at the first missing part and answers false, although c below it was never
    // looked at.
    EXPECT_EQ(*check_private_path(t.path(), t / "a" / "missing" / "c"), false);
    // A path outside the root is an error and not a plain "missing".
    EXPECT_EQ(outcome(check_private_path(t.path(), "/elsewhere/a")), kPerm);
    // This would resolve to a private folder, yet ".." is refused. The / operator on paths does
    // not normalise, so the dots do reach the check.
    EXPECT_EQ(outcome(check_private_path(t.path(), t / "a" / ".." / "a")), kPerm);
    ::chmod((t / "a").c_str(), 0770);
    // The last folder, b, is still private; the group bits on its parent are enough to refuse the
    // path.
    EXPECT_EQ(outcome(check_private_path(t.path(), t / "a" / "b")), kPerm);
    ::chmod((t / "a").c_str(), 0700);
    // A link in the middle of the walk is refused, not followed.
    make_dir(t / "real");
    // Both real folders would pass, so the link is the one thing wrong with the path below.
    make_dir(t / "real" / "b");
    fs::create_directory_symlink(t / "real", t / "via");
    EXPECT_EQ(outcome(check_private_path(t.path(), t / "via" / "b")), kPerm);
    EXPECT_EQ(outcome(open_private_path(t.path(), t / "via" / "b")), kPerm);
    auto opened = open_private_path(t.path(), t / "a" / "b");
    ASSERT_TRUE(opened.ok());
    ASSERT_TRUE(opened->has_value());
}

TEST(StoreRoot, Gate) {
    TempDir t;
    // No root, a missing root and a root without config.json all count as no_store; an entry that
    // exists but is not private gives permissions instead.
    EXPECT_EQ(outcome(check_store_root(std::nullopt)), InboxError::no_store);
    EXPECT_EQ(outcome(check_store_root(t / "missing")), InboxError::no_store);
    EXPECT_EQ(outcome(check_store_root(t.path())), InboxError::no_store);  // no config.json
    write_file(t / "real.json", "{}");
    fs::create_symlink(t / "real.json", t / "config.json");
    EXPECT_EQ(outcome(check_store_root(t.path())), kPerm);
    fs::remove(t / "config.json");
    write_file(t / "config.json", "{}", 0640);
    EXPECT_EQ(outcome(check_store_root(t.path())), kPerm);
    ::chmod((t / "config.json").c_str(), 0600);
    auto root = check_store_root(t.path());
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(*root, t.path());
    ::chmod(t.path().c_str(), 0750);
    // config.json is now in order, so this refusal comes from the mode of the root folder.
    EXPECT_EQ(outcome(check_store_root(t.path())), kPerm);
    ::chmod(t.path().c_str(), 0700);
}

TEST(PrivateFiles, ReadCaps) {
    TempDir t;
    write_file(t / "64", std::string(64, 'x'));
    write_file(t / "65", std::string(65, 'x'));
    // The cap is inclusive: 64 bytes pass with a cap of 64 and 65 are too_large.
    auto ok = read_private_file(t / "64", 64);
    ASSERT_TRUE(ok.ok());
    ASSERT_TRUE(ok->has_value());
    EXPECT_EQ((*ok)->bytes.size(), 64u);
    EXPECT_EQ(outcome(read_private_file(t / "65", 64)), InboxError::too_large);
    auto absent = read_private_file(t / "none", 64);
    ASSERT_TRUE(absent.ok());
    // Absence is a success with an empty optional, and a missing parent folder gives the same
    // answer.
    EXPECT_FALSE(absent->has_value());
    auto absent_dir = read_private_file(t / "no-dir" / "none", 64);
    ASSERT_TRUE(absent_dir.ok());
    EXPECT_FALSE(absent_dir->has_value());
    // A sparse file far over the cap is refused from its size, unread.
    const fs::path big = t / "sparse";
    write_file(big, "");
    // Sets the size to 5 GiB without writing data. The LL matters, since 5 << 30 overflows a
    // 32-bit int.
    ASSERT_EQ(::truncate(big.c_str(), 5LL << 30), 0);
    EXPECT_EQ(outcome(read_private_file(big, kMetaCap)), InboxError::too_large);
    // An empty file reads as empty.
    write_file(t / "empty", "");
    EXPECT_EQ((*read_private_file(t / "empty", 0))->bytes, "");
}

// Every kind of entry that must not be trusted, against every primitive
// that opens or replaces a file. A canary folder outside the root is the
// target of the links and the second name of the hard link; it must come
// out untouched.
TEST(PrivateFiles, LinksOwnersModesAndKinds) {
    TempDir root;
    TempDir canary;
    // Mode 0644 makes a stray change to 0600 visible in the checks at the end.
    write_file(canary / "secret", "canary", 0644);
    make_dir(canary / "folder", 0755);
    write_file(canary / "folder" / "inside", "canary", 0644);

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        // Expected outcomes for read_private_file, open_private_file, write_private_atomic and
        // acquire_lock, in that order.
        std::optional<InboxError> read, adopt, write, lock;
    };
    // The mode 0644 row is where the primitives differ: reading and replacing refuse the file,
    // while adopting and locking accept it.
    const Case cases[] = {
        {"link to a file outside",
         [&](const fs::path& p) { fs::create_symlink(canary / "secret", p); }, kPerm, kPerm, kPerm, kPerm},
        {"link to a folder outside",
         [&](const fs::path& p) { fs::create_directory_symlink(canary / "folder", p); }, kPerm, kPerm, kPerm,
         kPerm},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(canary / "nothing", p); }, kPerm, kPerm,
         kPerm, kPerm},
        {"mode 0644", [](const fs::path& p) { write_file(p, "x", 0644); }, kPerm, kOk, kPerm, kOk},
        {"another owner",
         [](const fs::path& p) {
             write_file(p, "x", 0600);
             give_to_other_user(p);
         },
         kPerm, kPerm, kPerm, kPerm},
        {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, kPerm, kPerm, kPerm, kPerm},
        {"folder in place of a file", [](const fs::path& p) { make_dir(p, 0700); }, kPerm, kPerm, kPerm, kPerm},
        {"hard link to a file outside", [&](const fs::path& p) { fs::create_hard_link(canary / "secret", p); },
         kPerm, kPerm, kPerm, kPerm},
        {"private file", [](const fs::path& p) { write_file(p, "x", 0600); }, kOk, kOk, kOk, kOk},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (std::string_view(c.name) == "another owner" && !can_give_away()) continue;
        SCOPED_TRACE(c.name);
        // Builds a new entry for each call, because adopting or writing can change the one it is
        // given. n keeps counting across rows, so names run 0read, 1adopt, 2write, 3lock, 4meta,
        // 5read.
        auto fresh = [&](const char* op) {
            const fs::path p = root / (std::to_string(n++) + op);
            c.make(p);
            return p;
        };
        // The FIFO row would hang here if the file were opened in the ordinary blocking way, which
        // waits for a writer.
        EXPECT_EQ(outcome(read_private_file(fresh("read"), 1024)), c.read);
        EXPECT_EQ(outcome(open_private_file(root.path(), fresh("adopt"))), c.adopt);
        EXPECT_EQ(outcome(write_private_atomic(fresh("write"), "new")), c.write);
        EXPECT_EQ(outcome(acquire_lock(fresh("lock"))), c.lock);
        const fs::path meta = fresh("meta");
        // A private file passes the access check, but its content "x" is not valid metadata, hence
        // io. In the other rows the error is the one that reading gives.
        EXPECT_EQ(outcome(read_item_meta(meta)), c.read == kOk ? InboxError::io : *c.read);
    }
    // Refused targets were left as they were; no temporary stayed behind.
    for (const auto& e : fs::directory_iterator(root.path()))
        EXPECT_FALSE(is_stale_temp_name(e.path().filename().string())) << e.path();
    EXPECT_EQ(read_file(canary / "secret"), "canary");
    // The hard link shares its inode with this file, so a mode change made through the link would
    // show here.
    EXPECT_EQ(mode_of(canary / "secret"), 0644u);
    EXPECT_EQ(mode_of(canary / "folder"), 0755u);
    EXPECT_EQ(read_file(canary / "folder" / "inside"), "canary");
    EXPECT_EQ(mode_of(canary / "folder" / "inside"), 0644u);
    // The list would reveal a file created through a link, such as "nothing" behind the dangling
    // one. It is sorted because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(canary.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "inside", "secret"}));
}

// An agent may swap the folder that holds a file for a link to a folder
// elsewhere. Nothing is read, adopted, written, locked or removed there.
TEST(PrivateFiles, LinkedFolderHoldingTheFile) {
    TempDir root;
    TempDir canary;
    write_file(canary / "x.json", "{}", 0644);
    // Bait for sweep_stale_temps below, which must not reach it through the link.
    write_file(canary / ".x.json.0123456789abcdef.tmp", "keep", 0644);
    fs::create_directory_symlink(canary.path(), root / "drop");
    const fs::path d = root / "drop";
    EXPECT_EQ(outcome(read_private_file(d / "x.json", 100)), kPerm);
    EXPECT_EQ(outcome(read_item_meta(d / "x.json")), kPerm);
    EXPECT_EQ(outcome(open_nofollow(d / "x.json")), kPerm);
    EXPECT_EQ(outcome(write_private_atomic(d / "new.json", "x")), kPerm);
    EXPECT_EQ(outcome(acquire_lock(d / ".lock")), kPerm);
    EXPECT_EQ(outcome(remove_file_checked(d / "x.json")), kPerm);
    EXPECT_EQ(outcome(list_dir_names(d)), kPerm);
    // The same through the held root: the link is met while walking down.
    const Dir held(root.path());
    EXPECT_EQ(outcome(read_private_file(held, d / "x.json", 100)), kPerm);
    EXPECT_EQ(outcome(read_item_meta(held, d / "x.json")), kPerm);
    EXPECT_EQ(outcome(open_nofollow(held, d / "x.json")), kPerm);
    EXPECT_EQ(outcome(open_private_file(held, d / "x.json")), kPerm);
    EXPECT_EQ(outcome(write_private_atomic(held, d / "new.json", "x")), kPerm);
    EXPECT_EQ(outcome(acquire_lock(held, d / ".lock")), kPerm);
    EXPECT_EQ(outcome(remove_file_checked(held, d / "x.json")), kPerm);
    EXPECT_EQ(outcome(rename_in_dir(held, d / "x.json", "y.json")), kPerm);
    EXPECT_EQ(outcome(list_dir_names(held, d)), kPerm);
    // The canary has no "sub", and a missing folder would list as empty. The error shows that the
    // link is met before the missing name.
    EXPECT_EQ(outcome(list_dir_names(held, d / "sub")), kPerm);
    EXPECT_EQ(outcome(ensure_private_dir(held, d / "sub")), kPerm);
    EXPECT_EQ(outcome(fix_private_dir(held, d)), kPerm);
    EXPECT_EQ(outcome(check_private_dir(held, d)), kPerm);
    EXPECT_FALSE(sweep_stale_temps(held, d, std::nullopt));
    EXPECT_EQ(mode_of(canary / "x.json"), 0644u);
    EXPECT_EQ(read_file(canary / ".x.json.0123456789abcdef.tmp"), "keep");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(canary.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".x.json.0123456789abcdef.tmp", "x.json"}));
}

TEST(PrivateFiles, AdoptedFileGetsMode0600) {
    TempDir t;
    write_file(t / "drop.json", "{}", 0644);
    auto fd = open_private_file(t.path(), t / "drop.json");
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(fd->has_value());
    EXPECT_EQ(mode_of(t / "drop.json"), 0600u);
    // The cap again equals the size, 2 bytes. The next read reports too_large with a cap of 1,
    // wherever this one left the descriptor's position.
    EXPECT_EQ(*read_fd_capped((*fd)->get(), 2), "{}");
    EXPECT_EQ(outcome(read_fd_capped((*fd)->get(), 1)), InboxError::too_large);
    // A store file read as private keeps its wrong mode and is refused.
    write_file(t / "7.json", "{}", 0644);
    EXPECT_EQ(outcome(read_private_file(t / "7.json", 100)), kPerm);
    EXPECT_EQ(mode_of(t / "7.json"), 0644u);
}

TEST(PrivateFiles, RemoveAndList) {
    TempDir t;
    write_file(t / "9.json", "");
    write_file(t / "10.json", "");
    write_file(t / "b", "");
    make_dir(t / "a");
    // Names are sorted as text, so 10.json precedes 9.json, and folders are listed too. A caller
    // that needs id order must sort by the parsed number.
    EXPECT_EQ(*list_dir_names(t.path()), (std::vector<std::string>{"10.json", "9.json", "a", "b"}));
    // A missing folder is an empty list, not an error.
    EXPECT_TRUE(list_dir_names(t / "missing")->empty());
    fs::create_directory_symlink(t / "a", t / "link");
    EXPECT_EQ(outcome(list_dir_names(t / "link")), kPerm);
    EXPECT_TRUE(remove_file_checked(t / "b").ok());
    EXPECT_TRUE(remove_file_checked(t / "b").ok());  // missing counts as removed
    // Folders are refused, even empty ones.
    EXPECT_EQ(outcome(remove_file_checked(t / "a")), kPerm);
    EXPECT_TRUE(exists_nofollow(t / "a"));
    // A link is removed itself, never its target.
    EXPECT_TRUE(remove_file_checked(t / "link").ok());
    EXPECT_TRUE(exists_nofollow(t / "a"));
}

// The paths are plain joins, so /s need not exist. The layout puts mail under inboxes, output
// under results, and the remaining folders under zelk.
TEST(StoreTree, PathHelpers) {
    const fs::path r = "/s";
    EXPECT_EQ(inbox_dir_path(r, "ops"), "/s/inboxes/ops");
    EXPECT_EQ(history_dir_path(r, "ops"), "/s/inboxes/ops/history");
    EXPECT_EQ(state_json_path(r, "ops"), "/s/inboxes/ops/state.json");
    EXPECT_EQ(history_meta_path(r, "ops", 12), "/s/inboxes/ops/history/12.json");
    EXPECT_EQ(history_body_path(r, "ops", 12), "/s/inboxes/ops/history/12.body");
    EXPECT_EQ(pins_dir_path(r, "ops"), "/s/inboxes/ops/pins");
    EXPECT_EQ(results_dir_path(r, "ops"), "/s/results/ops");
    EXPECT_EQ(sidecar_dir_path(r), "/s/zelk/sidecar");
    EXPECT_EQ(sidecar_path(r, "ops"), "/s/zelk/sidecar/ops.json");
    EXPECT_EQ(avatars_dir_path(r), "/s/zelk/avatars");
    EXPECT_EQ(avatar_file_path(r, "ops"), "/s/zelk/avatars/ops.png");
    EXPECT_EQ(runner_root_path(r), "/s/zelk/runner");
    EXPECT_EQ(runner_dir_path(r, "ops"), "/s/zelk/runner/ops");
}

TEST(StoreTree, ResultFilesOfOneItem) {
    TempDir t;
    make_dir(t / "results");
    make_dir(t / "results" / "ops");
    const fs::path d = t / "results" / "ops";
    // Near misses surround item 7: 70.txt shares its first digit, 7.tar.gz has a second dot, and
    // "7." has an empty extension.
    for (const char* n : {"7.txt", "7.tsv", "7.md", "7.tar.gz", "7.", "70.txt", "8.txt"}) write_file(d / n, "");
    make_dir(d / "7.d");
    // The last argument is the extension to keep. 7.txt, 7.tsv and "7." go, while 7.md stays;
    // 7.tar.gz and the folder 7.d do not count as result files of the item.
    remove_result_files(t.path(), "ops", 7, "md");
    EXPECT_EQ(*list_dir_names(d), (std::vector<std::string>{"7.d", "7.md", "7.tar.gz", "70.txt", "8.txt"}));
    // With no extension to keep, 7.md goes as well.
    remove_result_files(t.path(), "ops", 7, std::nullopt);
    EXPECT_EQ(*list_dir_names(d), (std::vector<std::string>{"7.d", "7.tar.gz", "70.txt", "8.txt"}));
    // A results folder open to others is left alone.
    ::chmod(d.c_str(), 0755);
    remove_result_files(t.path(), "ops", 8, std::nullopt);
    EXPECT_TRUE(exists_nofollow(d / "8.txt"));
    EXPECT_EQ(outcome(check_results_dir(t.path(), "ops")), kPerm);
}

TEST(StoreTree, RunnerFolder) {
    TempDir t;
    TempDir canary;
    EXPECT_EQ(open_runner_dir(t.path(), "ops"), std::nullopt);  // no zelk/runner
    make_dir(t / "zelk");
    make_dir(t / "zelk" / "runner");
    make_dir(t / "zelk" / "runner" / "ops", 0755);
    // Unlike ensure_private_dir, which refuses a 0755 folder, this call tightens the agent's own
    // runner folder to 0700 and returns its path.
    EXPECT_EQ(open_runner_dir(t.path(), "ops"), runner_dir_path(t.path(), "ops"));
    EXPECT_EQ(mode_of(t / "zelk" / "runner" / "ops"), 0700u);
    const fs::path rd = t / "zelk" / "runner" / "ops";
    for (const char* n : {"7.running", "7.result", ".7.result.tmp", "8.result", "notes.txt"}) write_file(rd / n, "");
    // The hidden .7.result.tmp belongs to the item and goes with it; files of other ids and
    // unrelated names stay.
    remove_runner_files(t.path(), "ops", 7);
    EXPECT_EQ(*list_dir_names(rd), (std::vector<std::string>{"8.result", "notes.txt"}));
    // Another owner's folder, or a link to a folder outside, is not used and
    // not changed.
    if (can_give_away()) {
        // The loose mode 0755 is deliberate: had the folder been repaired before its owner was
        // checked, the mode would now read 0700.
        make_dir(t / "zelk" / "runner" / "other", 0755);
        give_to_other_user(t / "zelk" / "runner" / "other");
        EXPECT_EQ(open_runner_dir(t.path(), "other"), std::nullopt);
        EXPECT_EQ(mode_of(t / "zelk" / "runner" / "other"), 0755u);
    }
    make_dir(canary / "runner", 0755);
    // Has the name that removal for item 7 looks for, so it would vanish if the link were
    // followed.
    write_file(canary / "runner" / "7.result", "keep");
    fs::create_directory_symlink(canary / "runner", t / "zelk" / "runner" / "linked");
    EXPECT_EQ(open_runner_dir(t.path(), "linked"), std::nullopt);
    remove_runner_files(t.path(), "linked", 7);
    EXPECT_EQ(mode_of(canary / "runner"), 0755u);
    EXPECT_EQ(read_file(canary / "runner" / "7.result"), "keep");
}

}  // namespace
}  // namespace zelk::inbox
