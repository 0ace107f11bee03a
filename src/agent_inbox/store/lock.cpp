/*
 * Serialises access to the store with flock on lock files, and keeps the generation counter. The
 * root lock has two stages: threads of this process first queue for a turn by ticket, then the one
 * whose turn it is competes with other processes for the file. Other locks use the file stage
 * alone. A HeldLock owns the descriptor and, for the root, the turn, and gives both back on
 * release. Waiting polls at a fixed interval until a deadline and then answers busy.
 */
#include "agent_inbox/store/lock.hpp"

#include "agent_inbox/store/atomic_write.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace zelk::inbox {

HeldLock& HeldLock::operator=(HeldLock&& o) noexcept {
    if (this != &o) {
        // Gives up the lock held so far before taking over the other one, so that it is not left
        // to the member assignments.
        release();
        fd_ = std::move(o.fd_);
        turn_ = std::move(o.turn_);
    }
    return *this;
}

HeldLock::~HeldLock() { release(); }

// Harmless when repeated: both members are empty after the first call, or after a move.
void HeldLock::release() {
    if (fd_) {
        (void)::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
    turn_.reset();  // after the unlock: the next in turn finds the file free
}

namespace {

// The threads of this process waiting for one lock file, in arrival order.
struct TurnQueue {
    // Guards all the fields below; changed is waited on with it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::uint64_t> waiting;
    std::uint64_t next_ticket = 0;
    bool taken = false;
};

// One queue per key for the life of the process. Entries are not erased, so threads using the same
// key meet in the same queue.
std::shared_ptr<TurnQueue> turn_queue(const std::string& key) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::shared_ptr<TurnQueue>> queues;
    std::lock_guard guard(mutex);
    auto& q = queues[key];
    if (!q) q = std::make_shared<TurnQueue>();
    return q;
}

// A turn taken: given up on destruction.
class Turn {
public:
    explicit Turn(std::shared_ptr<TurnQueue> q) : q_(std::move(q)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        {
            std::lock_guard guard(q_->mutex);
            q_->taken = false;
        }
        // Wakes all waiters because only the front ticket may go on; waking a single one could
        // pick a thread that must wait again.
        q_->changed.notify_all();
    }

private:
    std::shared_ptr<TurnQueue> q_;
};

template <class TimePoint>
Result<std::shared_ptr<void>> take_turn(const std::string& key, platform::Clock& clock, TimePoint deadline) {
    auto q = turn_queue(key);
    std::unique_lock guard(q->mutex);
    const std::uint64_t me = q->next_ticket++;
    q->waiting.push_back(me);
    for (;;) {
        // Tested before the deadline, so a turn that is free is taken even when time has run out.
        if (!q->taken && q->waiting.front() == me) {
            q->waiting.pop_front();
            q->taken = true;
            return std::shared_ptr<void>(std::make_shared<Turn>(q));
        }
        if (clock.now() >= deadline) {
            // A ticket left behind would reach the front with no thread to claim it and block
            // those after it.
            q->waiting.erase(std::find(q->waiting.begin(), q->waiting.end(), me));
            guard.unlock();
            q->changed.notify_all();
            return InboxError::busy;
        }
        // The wait is bounded so that the deadline is checked again even if nobody notifies.
        q->changed.wait_for(guard, kLockRetryInterval);
    }
}

template <class TimePoint>
Result<HeldLock> lock_until(int dirfd, const std::string& name, platform::Clock& clock, TimePoint deadline);

}  // namespace

Result<HeldLock> acquire_lock_at(int dirfd, const std::string& name, platform::Clock& clock) {
    return lock_until(dirfd, name, clock, clock.now() + kLockTimeout);
}

Result<HeldLock> acquire_root_lock(const Dir& root, platform::Clock& clock) {
    // One deadline covers both stages: time spent waiting for the turn is taken from the time left
    // for the file.
    const auto deadline = clock.now() + kLockTimeout;
    ZELK_TRY(turn, take_turn(root.path().string(), clock, deadline));
    auto entry = open_parent_dir(root, root / ".lock");
    if (!entry) return entry.error();
    if (!entry->has_value()) return InboxError::io;
    auto lock = lock_until((*entry)->dir.get(), (*entry)->name, clock, deadline);
    // The turn moves into the lock and lasts as long as it does. On a failure it stays local and
    // is given up on return.
    if (lock) lock->keep_turn(std::move(turn));
    return lock;
}

namespace {

template <class TimePoint>
Result<HeldLock> lock_until(int dirfd, const std::string& name, platform::Clock& clock, TimePoint deadline) {
    // O_NOFOLLOW makes a link at this name fail with ELOOP. O_CLOEXEC keeps the descriptor out of
    // programs started later, which would otherwise share the flock and could prolong it.
    int fd = ::openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        switch (errno) {
            case EPERM:
            case EACCES:
            case EISDIR:
            case ELOOP:
                return InboxError::permissions;
            default:
                return InboxError::io;
        }
    }
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return InboxError::io;
    // Checked on the open descriptor rather than the path, so the answer concerns the very file
    // that gets locked.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return InboxError::permissions;
    if ((st.st_mode & 0777) != 0600) {
        // A second link would carry the mode change to a file elsewhere.
        if (st.st_nlink != 1 || ::fchmod(fd, 0600) != 0) return InboxError::permissions;
    }

    for (;;) {
        // At least one attempt is made, even with the deadline already past. An interrupted call
        // is retried like a busy one.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return HeldLock(std::move(owned));
        if (errno != EWOULDBLOCK && errno != EINTR) return InboxError::io;
        if (clock.now() >= deadline) return InboxError::busy;
        clock.sleep_for(kLockRetryInterval);
    }
}

}  // namespace

Result<HeldLock> acquire_lock(const fs::path& path, platform::Clock& clock) {
    const fs::path parent = path.parent_path();
    const std::string name = path.filename().string();
    // A path ending in a slash has no file name to lock.
    if (name.empty()) return InboxError::io;
    const std::string p = parent.empty() ? std::string(".") : parent.string();
    // The folder holding the lock file is never a link.
    int dfd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
        // Saved because the lstat below may overwrite errno. That lstat is needed since a link
        // opened with O_DIRECTORY can be reported as ENOTDIR instead of ELOOP.
        const int err = errno;
        struct stat st {};
        if (err == EPERM || err == EACCES || err == ELOOP ||
            (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)))
            return InboxError::permissions;
        return InboxError::io;
    }
    // Closes the folder on return; the lock lives on the lock file's own descriptor and is
    // unaffected.
    Fd dir(dfd);
    return acquire_lock_at(dfd, name, clock);
}

Result<HeldLock> acquire_lock(const Dir& root, const fs::path& path, platform::Clock& clock) {
    auto entry = open_parent_dir(root, path);
    if (!entry) return entry.error();
    if (!entry->has_value()) return InboxError::io;  // the lock's folder is missing
    return acquire_lock_at((*entry)->dir.get(), (*entry)->name, clock);
}

// Answers 0 for text that is not a plain decimal number: " +42\n" gives 42, while "-1", "4 2" and
// "+" give 0.
std::uint64_t parse_generation_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return 0;
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!bytes.empty() && is_space(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && is_space(bytes.back())) bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.front() == '+') bytes.remove_prefix(1);
    if (bytes.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : bytes) {
        if (c < '0' || c > '9') return 0;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying. At 1844674407370955161 a further 5 just reaches the maximum,
        // while a 6 would pass it and gives 0.
        if (v > (UINT64_MAX - d) / 10) return 0;
        v = v * 10 + d;
    }
    return v;
}

Status bump_generation(const Dir& root) {
    auto dir = root.opened();
    if (!dir) return dir.error();
    if (!*dir) return {};
    auto read = read_private_file_at(root.fd(), "generation", kGenerationCap);
    // Stays 1 when the file is over the cap; unreadable digits parse as 0 and so also lead to 1.
    std::uint64_t next = 1;
    if (!read) {
        if (read.error() != InboxError::too_large) return read.error();
    } else {
        // A missing counter file is not created here, and the call still succeeds.
        if (!read->has_value()) return {};
        const std::uint64_t current = parse_generation_text((*read)->bytes);
        // At the very top the counter starts again rather than wrapping to 0.
        next = current == UINT64_MAX ? 1 : current + 1;
    }
    return write_private_atomic_at(root.fd(), "generation", std::to_string(next) + "\n");
}

// Drops the status, so a failed bump does not reach the caller.
void bump_generation_after_change(const Dir& root) { (void)bump_generation(root); }

}  // namespace zelk::inbox
