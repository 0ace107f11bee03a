// A process of the same user swaps store folders for links to a folder
// outside the store while the store works: snapshots, commits with pruning,
// runner and result cleanups, sweeps, drop folders and lock files. Nothing
// outside the store may be read into it, written, renamed, removed or have
// its mode changed.
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "fixture.hpp"

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <gtest/gtest.h>

namespace zelk::inbox::testing {
namespace {

// How long the swapper runs.
constexpr std::int64_t kSwapRunNs = 10 * kSec;

// Names the store would act on if it followed a link: leftovers of the
// writer, runner files, result files, pruned item files, records.
const char* const kBait[] = {
    "state.json", "config.json", "generation", "a.json", "3.json",
    ".a.json.0123456789abcdef.tmp", ".state.json.0123456789abcdef.tmp",
    ".generation.0123456789abcdef.tmp", ".runners.json.0123456789abcdef.tmp",
    "1000.json", "1000.body", "1000.txt", "5.md", "7.running", "7.result", ".7.result.tmp",
};
const char* const kBaitFolders[] = {
    "", "a", "a/history", "a/pins", "history", "pins", "sidecar", "runner", "runner/a", "drop", "drop/a",
};

// Every entry below a folder with its kind, mode, content, inode and time.
struct Mark {
    mode_t mode = 0;
    ino_t inode = 0;
    std::int64_t mtime = 0;
    std::string content;
    bool operator==(const Mark&) const = default;
};
std::map<std::string, Mark> marks(const fs::path& dir) {
    std::map<std::string, Mark> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        Mark m;
        m.mode = st.st_mode;
        m.inode = st.st_ino;
        if (S_ISREG(st.st_mode)) {
            m.content = read_file(it->path());
            m.mtime = st.st_mtim.tv_sec * kSec + st.st_mtim.tv_nsec;
        }
        out[fs::relative(it->path(), dir).string()] = m;
    }
    return out;
}

std::int64_t monotonic_ns() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * kSec + ts.tv_nsec;
}

// The swapper: for each folder in turn, the folder and a link to the
// canary trade names in one atomic rename, and trade back. The name is
// never missing, so the store never makes the folder anew. Only system
// calls after the fork; every name is made before it.
[[noreturn]] void swap_loop(const std::vector<std::array<std::string, 2>>& folders) {
    const std::int64_t end = monotonic_ns() + kSwapRunNs;
    while (monotonic_ns() < end) {
        for (const auto& f : folders) {
            const char* name = f[0].c_str();
            const char* link = f[1].c_str();
            if (::renameat2(AT_FDCWD, name, AT_FDCWD, link, RENAME_EXCHANGE) != 0) ::_exit(2);
            for (int i = 0; i < 50; ++i) ::sched_yield();
            if (::renameat2(AT_FDCWD, name, AT_FDCWD, link, RENAME_EXCHANGE) != 0) ::_exit(3);
        }
    }
    ::_exit(0);
}

TEST(StoreRace, FoldersSwappedForLinksNeverReachOutside) {
    FixtureStore fx;
    const fs::path root = fx.root();
    fx.configure({"a"});
    fx.make_inbox("a");
    fx.add_item("a", 1, "one", "body one", kT0Ms * 1'000'000);
    fx.add_item("a", 2, "two", "body two", kT0Ms * 1'000'000 + 50 * kSec);
    fx.add_item("a", 5, "five", "body five", kT0Ms * 1'000'000 + 90 * kSec, "2025-01-31T09:05:07Z", "pins");
    fx.set_state("a", {1, 2}, 3, {});
    fx.set_commands({}, 1);
    for (const char* dir : {"results/a", "zelk/runner/a", "zelk/sidecar", "zelk/drop/a"}) make_dirs(root / dir);

    TempDir outside{fast_base()};
    const fs::path canary = outside.path() / "canary";
    for (const char* folder : kBaitFolders) {
        const fs::path d = canary / folder;
        fs::create_directories(d);
        ::chmod(d.c_str(), 0755);
        for (const char* name : kBait) write_file(d / name, std::string("canary ") + name, 0644);
        set_mtime_ns(d / ".7.result.tmp", system_now_ns() - 7200 * kSec);
    }
    ::chmod(outside.path().c_str(), 0755);
    const auto before = marks(outside.path());

    const char* const swapped[] = {
        "inboxes", "inboxes/a", "inboxes/a/history", "inboxes/a/pins", "results/a", "zelk",
        "zelk/sidecar", "zelk/runner/a", "zelk/drop/a", "commands",
    };
    std::vector<std::array<std::string, 2>> folders;
    for (const char* rel : swapped) {
        const std::string name = (root / rel).string();
        const std::string link = name + ".swap";
        ASSERT_EQ(::symlink(canary.c_str(), link.c_str()), 0) << link;
        folders.push_back({name, link});
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) swap_loop(folders);

    // The store works until the swapper is done. Every answer is allowed
    // (a swapped folder is refused); only what happens outside counts.
    int runs = 0;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        (void)build_snapshot(fx.store());
        if (auto locked = lock_store_root(fx.store())) {
            (void)ensure_drop_dirs(locked->root, "a");
            if (auto lock = acquire_lock(locked->root, inbox_dir_path(root, "a") / ".lock")) {
                if (auto loaded = load_inbox(locked->root, "a", {}, kT0Ms + 86'400'000LL)) {
                    reconcile_runner_files(*loaded);
                    // Old ids that pruning removes, with their files.
                    for (std::uint64_t id = 1000; id < 1040; ++id)
                        loaded->history_ids.insert(loaded->history_ids.begin(), id);
                    loaded->state_dirty = true;
                    (void)commit_inbox_state(*loaded);
                }
            }
        }
        // A fault shows at once: no need to wait for the swapper's end.
        if (++runs % 20 == 0 && marks(outside.path()) != before) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the store changed the folder outside after " << runs << " runs";
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the swapper could not trade names";
    EXPECT_GT(runs, 10);

    EXPECT_EQ(marks(outside.path()), before);
    // The store is whole again and still answers.
    for (const auto& f : folders) EXPECT_TRUE(fs::is_directory(fs::symlink_status(f[0]))) << f[0];
    auto snap = build_snapshot(fx.store());
    ASSERT_TRUE(snap.ok()) << error_code_str(snap.error());
    ASSERT_EQ(snap->inboxes.size(), 1u);
    EXPECT_FALSE(snap->inboxes[0].error.has_value());
}

}  // namespace
}  // namespace zelk::inbox::testing
