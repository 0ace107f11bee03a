// Folder locks and the store's generation counter.
//
// A lock is an exclusive flock on an empty ".lock" file, taken through a
// descriptor of its own, so it excludes other processes and other threads
// of this one alike. Attempts are made every 20 ms for 2 s, then `busy`.
// Order: the root's lock first and last; under it at most one inner lock
// (an inbox's or the saved-commands library's) at a time.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/private_fs.hpp"
#include "platform/clock.hpp"

#include <chrono>
#include <memory>

namespace zelk::inbox {

// A held lock; released (unlocked, then closed) on destruction or release().
class HeldLock {
public:
    HeldLock() = default;
    explicit HeldLock(Fd fd) : fd_(std::move(fd)) {}
    // `turn`: this thread's turn among the process's waiters, given up
    // once the lock is released.
    void keep_turn(std::shared_ptr<void> turn) { turn_ = std::move(turn); }
    HeldLock(HeldLock&&) noexcept = default;
    HeldLock& operator=(HeldLock&& o) noexcept;
    ~HeldLock();

    bool held() const { return static_cast<bool>(fd_); }
    void release();

private:
    Fd fd_;
    std::shared_ptr<void> turn_;
};

inline constexpr std::chrono::milliseconds kLockRetryInterval{20};
inline constexpr std::chrono::milliseconds kLockTimeout{2000};

// `path` is the lock file itself ("<folder>/.lock") under the held root; it
// is created with mode 0600 when missing and adopted (mode set to 0600)
// when present. A lock file with a second hard link (a `cp -al` copy of the
// store) is used as it is when its mode is already 0600, and refused when
// its mode would have to change, since the change would reach the other
// name too. The waits take time from `clock`.
Result<HeldLock> acquire_lock(const Dir& root, const fs::path& path,
                              platform::Clock& clock = platform::real_clock());
// The same for a lock file named by its path alone (its folder is never
// followed as a link).
Result<HeldLock> acquire_lock(const fs::path& path, platform::Clock& clock = platform::real_clock());
// The same inside an open folder.
Result<HeldLock> acquire_lock_at(int dirfd, const std::string& name,
                                 platform::Clock& clock = platform::real_clock());

// The root's lock ("<root>/.lock"). The threads of this process that want
// it are served in the order they asked, within the same 2 s: a thread that
// releases it and asks again at once queues behind those already waiting,
// where against their 20 ms retries it would win nearly every time.
Result<HeldLock> acquire_root_lock(const Dir& root, platform::Clock& clock = platform::real_clock());

// Raises "<root>/generation" by one under the root lock. A missing counter
// stays missing; one that does not read as a number restarts at 1.
Status bump_generation(const Dir& root);

// The bump after an operation's or a snapshot build's change was written.
// A counter that cannot be raised (a read-only store root) undoes none of
// the change, so the operation answers what it did, with a snapshot that
// shows it, rather than an error that would have the person do it again,
// and a build returns its snapshot. The watcher, which follows the counter,
// learns of it with the next change it sees.
void bump_generation_after_change(const Dir& root);

// The counter's value as bump_generation reads it (0 for anything that is
// not a plain unsigned decimal number).
std::uint64_t parse_generation_text(std::string_view bytes);

}  // namespace zelk::inbox
