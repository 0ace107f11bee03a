// A cache of records parsed from store files, keyed by path and by the
// file's identity (device, inode, size, modification and change times), so
// that a snapshot build over an unchanged store reads each file's status
// instead of its bytes. An entry is kept only for a file whose last change
// lies well before the moment its status was taken: a file changed within
// the resolution of file times is always read again.
#pragma once

#include "agent_inbox/store/error.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk::inbox {

struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp file_stamp(const struct stat& st);
// The identity of a folder passed through: no size or times.
FileStamp passage_stamp(const struct stat& st);

// A file last changed less than this before its status was taken is not cached.
inline constexpr std::int64_t kCacheSettleNs = 2'000'000'000;
// The settling time in force (tests shorten it).
std::int64_t cache_settle_ns();
void set_cache_settle_ns(std::int64_t ns);
inline constexpr std::size_t kCacheMaxEntries = 200'000;

// The current system time in nanoseconds since 1970.
std::int64_t system_time_ns();

// The identities of every file and folder that one derived result was made
// from, in the order its maker examined them; an absent entry counts as
// such. Two signatures taken in the same order are equal only when none of
// those entries was created, removed, replaced, written or had its mode or
// owner changed in between (a folder's own identity changes with its list
// of names). An entry that could not be examined makes the signature
// unusable: it matches nothing.
class Signature {
public:
    void add(const struct stat& st) { marks_.push_back(file_stamp(st)); }
    // A folder that only holds the way down to what the result was made
    // from: it counts by what it is (kind, mode, owner, device and inode),
    // not by when its list of names last changed.
    void add_passage(const Result<std::optional<struct stat>>& seen) {
        if (!seen) failed_ = true;
        else if (!seen->has_value()) add_absent();
        else marks_.push_back(passage_stamp(**seen));
    }
    void add_absent() { marks_.push_back(std::nullopt); }
    void add(const Result<std::optional<struct stat>>& seen) {
        if (!seen) failed_ = true;
        else if (seen->has_value()) add(**seen);
        else add_absent();
    }
    void fail() { failed_ = true; }
    bool usable() const { return !failed_; }
    // Whether every entry present last changed more than the settling time
    // before `since_ns` (taken before anything was read): a later change of
    // any of them is then seen, however coarse the file times are.
    bool settled_before(std::int64_t since_ns) const;
    bool matches(const Signature& other) const { return usable() && other.usable() && marks_ == other.marks_; }

private:
    std::vector<std::optional<FileStamp>> marks_;
    bool failed_ = false;
};

template <class T>
class FileCache {
public:
    std::shared_ptr<const T> find(const std::string& path, const struct stat& st) {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end() || !(it->second.first == file_stamp(st))) return nullptr;
        return it->second.second;
    }
    bool contains(const std::string& path) {
        std::lock_guard guard(mutex_);
        return entries_.count(path) > 0;
    }
    // `st` was taken before the file was read.
    void store(const std::string& path, const struct stat& st, std::shared_ptr<const T> value) {
        const FileStamp id = file_stamp(st);
        std::lock_guard guard(mutex_);
        const std::int64_t now = system_time_ns();
        if (now - id.ctime_ns <= cache_settle_ns() || now - id.mtime_ns <= cache_settle_ns()) {
            entries_.erase(path);
            return;
        }
        if (entries_.size() >= kCacheMaxEntries) entries_.clear();
        entries_.insert_or_assign(path, std::make_pair(id, std::move(value)));
    }
    void clear() {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<FileStamp, std::shared_ptr<const T>>> entries_;
};

// Records parsed from files, keyed by path and by the SHA-256 of the very
// text they were read from (or written as). The text is read each time, so
// nothing stale is ever served, however recently or coarsely the file
// changed; what is saved is the parse. One entry per path: a file's next
// text replaces its entry.
template <class T>
class ContentCache {
public:
    std::shared_ptr<const T> find(const std::string& path, const std::string& digest) {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end() || it->second.first != digest) return nullptr;
        return it->second.second;
    }
    void store(const std::string& path, std::string digest, std::shared_ptr<const T> value) {
        std::lock_guard guard(mutex_);
        if (entries_.size() >= kCacheMaxEntries) entries_.clear();
        entries_.insert_or_assign(path, std::make_pair(std::move(digest), std::move(value)));
    }
    void forget(const std::string& path) {
        std::lock_guard guard(mutex_);
        entries_.erase(path);
    }
    void clear() {
        std::lock_guard guard(mutex_);
        entries_.clear();
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<std::string, std::shared_ptr<const T>>> entries_;
};

}  // namespace zelk::inbox
