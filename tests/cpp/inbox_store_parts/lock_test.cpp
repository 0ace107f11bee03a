#include "agent_inbox/store/lock.hpp"
#include "fixture.hpp"
#include "platform/fake/fake_clock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace zelk::inbox {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A child process that takes the lock, says so through a pipe, holds it for
// `hold_ms` (forever when negative) and exits.
pid_t hold_in_child(const fs::path& lock, int hold_ms) {
    int p[2];
    if (::pipe(p) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(p[0]);
        auto held = acquire_lock(lock);
        char c = held.ok() ? 'y' : 'n';
        (void)::write(p[1], &c, 1);
        if (hold_ms < 0) for (;;) ::pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
        ::_exit(0);
    }
    ::close(p[1]);
    char c = 0;
    (void)::read(p[0], &c, 1);
    ::close(p[0]);
    if (c != 'y') {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

struct Waited {
    std::optional<InboxError> error;
    double seconds;
};

Waited wait_for_lock(const fs::path& lock) {
    auto t0 = Clock::now();
    auto r = acquire_lock(lock);
    return {r.ok() ? std::nullopt : std::optional<InboxError>(r.error()), seconds_since(t0)};
}

// A child process that takes the lock and holds it until released.
class ChildHolder {
public:
    explicit ChildHolder(const fs::path& lock) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            auto held = acquire_lock(lock);
            char c = held.ok() ? 'y' : 'n';
            (void)::write(ready[1], &c, 1);
            (void)::read(go[0], &c, 1);  // until told, or the parent is gone
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char c = 0;
        (void)::read(ready[0], &c, 1);
        ::close(ready[0]);
        holding_ = c == 'y';
    }
    ~ChildHolder() { release(); }
    bool holding() const { return holding_; }
    // Tells the child to let go and waits until it has.
    void release() {
        if (pid_ <= 0) return;
        char c = 'x';
        (void)::write(go_, &c, 1);
        ::close(go_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool holding_ = false;
};

using platform::fake::FakeClock;
using std::chrono::milliseconds;

// Time here is a fake clock's: every wait moves it on at once, and the
// holder lets go at a chosen instant of it.
TEST(Locks, WaitsForAShortHolderAndGivesUpOnALongOne) {
    TempDir t;
    const fs::path lock = t / ".lock";
    struct Case {
        std::optional<milliseconds> let_go;  // none: holds on
        std::optional<InboxError> error;
        milliseconds waited;
    };
    const Case cases[] = {
        {milliseconds(500), std::nullopt, milliseconds(500)},  // taken at the first attempt after
        {milliseconds(510), std::nullopt, milliseconds(520)},  // attempts are 20 ms apart
        {kLockTimeout, std::nullopt, kLockTimeout},            // the attempt at 2 s still counts
        {std::nullopt, InboxError::busy, kLockTimeout},        // then busy, exactly at 2 s
    };
    for (const Case& c : cases) {
        ChildHolder holder(lock);
        ASSERT_TRUE(holder.holding());
        FakeClock clock;
        clock.on_sleep([&](FakeClock::duration elapsed) {
            if (c.let_go && elapsed >= *c.let_go) holder.release();
        });
        auto r = acquire_lock(lock, clock);
        const auto label = c.let_go ? c.let_go->count() : -1;
        EXPECT_EQ(r.ok() ? std::nullopt : std::optional<InboxError>(r.error()), c.error) << label;
        EXPECT_EQ(clock.elapsed(), FakeClock::duration(c.waited)) << label;
    }
}

TEST(Locks, KilledHolderFreesTheLock) {
    TempDir t;
    const fs::path lock = t / ".lock";
    pid_t holder = hold_in_child(lock, -1);
    ASSERT_GT(holder, 0);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    Waited w = wait_for_lock(lock);
    EXPECT_EQ(w.error, std::nullopt);
    EXPECT_LT(w.seconds, 1.0);
    EXPECT_TRUE(exists_nofollow(lock));  // the lock file itself stays
}

TEST(Locks, ThreadsOfOneProcessExcludeEachOther) {
    TempDir t;
    const fs::path lock = t / ".lock";
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 25; ++k) {
                auto held = acquire_lock(lock);
                if (!held.ok()) {
                    ++failures;
                    continue;
                }
                if (inside.fetch_add(1) != 0) ++overlaps;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                inside.fetch_sub(1);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);

    // A holder in this process makes a second thread wait for it.
    auto first = acquire_lock(lock);
    ASSERT_TRUE(first.ok());
    FakeClock clock;
    clock.on_sleep([&](FakeClock::duration elapsed) {
        if (elapsed >= milliseconds(150)) first->release();
    });
    auto second = std::async(std::launch::async, [&] { return acquire_lock(lock, clock); });
    EXPECT_TRUE(second.get().ok());
    EXPECT_EQ(clock.elapsed(), FakeClock::duration(milliseconds(160)));
}

// A thread that takes the root lock again as soon as it lets it go, for
// longer than the 2 s wait: another thread of the process that asks for the
// lock meanwhile is served in turn, not left to find it free by chance
// between two of its 20 ms retries.
TEST(Locks, RootLockServesAWaitingThreadInTurn) {
    TempDir t;
    const Dir root(t.path());
    std::atomic<bool> stop{false};
    std::atomic<bool> holding{false};
    std::thread busy_one([&] {
        while (!stop) {
            auto held = acquire_root_lock(root);
            if (!held.ok()) continue;
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    while (!holding) std::this_thread::yield();
    const auto t0 = Clock::now();
    auto mine = acquire_root_lock(root);
    const double waited = seconds_since(t0);
    const bool got = mine.ok();
    if (got) mine->release();
    stop = true;
    busy_one.join();
    EXPECT_TRUE(got) << "busy after waiting " << waited << " s";
    EXPECT_LT(waited, 1.0) << "the waiting thread was served in turn";
}

TEST(Locks, LockFilesAreAdoptedOrRefused) {
    TempDir t;
    {
        auto made = acquire_lock(t / ".lock");
        ASSERT_TRUE(made.ok());
        EXPECT_EQ(mode_of(t / ".lock"), 0600u);
    }
    write_file(t / "open.lock", "", 0644);
    EXPECT_TRUE(acquire_lock(t / "open.lock").ok());
    EXPECT_EQ(mode_of(t / "open.lock"), 0600u);
    fs::create_symlink(t / ".lock", t / "link.lock");
    EXPECT_EQ(acquire_lock(t / "link.lock").error(), InboxError::permissions);
    EXPECT_EQ(acquire_lock(t / "missing" / ".lock").error(), InboxError::io);
    // Released on every path: the next taker gets it at once.
    EXPECT_LT(wait_for_lock(t / ".lock").seconds, 0.5);
}

// A lock file holds no data: a second hard link to it (a `cp -al` copy of
// the store) is harmless as long as its mode needs no change, which would
// reach the other name too.
TEST(Locks, HardLinkedLockFile) {
    struct Case {
        const char* name;
        mode_t mode;
        std::optional<InboxError> answer;
        mode_t mode_after;
    };
    const Case cases[] = {
        {"mode already 0600", 0600, std::nullopt, 0600},
        {"mode 0644", 0644, InboxError::permissions, 0644},
        {"mode 0400", 0400, InboxError::permissions, 0400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir store;
        TempDir backup;
        write_file(store / ".lock", "", c.mode);
        fs::create_hard_link(store / ".lock", backup / ".lock");
        // By its path, and below a held root (each released before the next).
        for (int form = 0; form < 2; ++form) {
            auto taken = form == 0 ? acquire_lock(store / ".lock") : acquire_lock(store.path(), store / ".lock");
            EXPECT_EQ(taken.ok() ? std::nullopt : std::optional<InboxError>(taken.error()), c.answer);
        }
        EXPECT_EQ(mode_of(backup / ".lock"), c.mode_after);
        EXPECT_EQ(fs::hard_link_count(store / ".lock"), 2u);
    }
}

TEST(Generation, BumpTable) {
    TempDir t;
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"41\n", "42\n"}, {" 7 \n", "8\n"},  {"+9", "10\n"},           {"-3\n", "1\n"},
        {"abc", "1\n"},   {"", "1\n"},       {std::string(100, '1'), "1\n"}, {"0", "1\n"},
        {"18446744073709551615", "1\n"},    // the top: starts again instead of wrapping to 0
        {"18446744073709551616", "1\n"},    // past the top: not a number
        {"1 2", "1\n"},   {"\xff", "1\n"},
    };
    for (const auto& c : cases) {
        write_file(t / "generation", c.before);
        ASSERT_TRUE(bump_generation(t.path()).ok()) << c.before;
        EXPECT_EQ(read_file(t / "generation"), c.after) << c.before;
    }
    fs::remove(t / "generation");
    EXPECT_TRUE(bump_generation(t.path()).ok());
    EXPECT_FALSE(exists_nofollow(t / "generation"));
    write_file(t / "generation", "5\n", 0644);
    EXPECT_EQ(bump_generation(t.path()).error(), InboxError::permissions);
    EXPECT_EQ(read_file(t / "generation"), "5\n");
}

// 8 processes bump the counter 200 times each under the root lock.
TEST(Generation, ConcurrentBumpsUnderTheRootLock) {
    TempDir t(fast_base());
    write_file(t / "generation", "1\n");
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int k = 0; k < 200; ++k) {
                auto held = acquire_lock(t / ".lock");
                if (!held.ok() || !bump_generation(t.path()).ok()) ++failed;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_file(t / "generation"), "1601\n");
    EXPECT_EQ(parse_generation_text(read_file(t / "generation")), 1601u);
}

}  // namespace
}  // namespace zelk::inbox
