// A cache of records parsed from store files, keyed by path and by the
// file's identity (device, inode, size, modification and change times), so
// that a snapshot build over an unchanged store reads each file's status
// instead of its bytes. An entry is kept only for a file whose last change
// lies well before the moment its status was taken: a file changed within
// the resolution of file times is always read again.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zelk::inbox {

struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity file_identity(const struct stat& st);

// A file last changed less than this before its status was taken is not cached.
inline constexpr std::int64_t kCacheSettleNs = 2'000'000'000;
// The settling time in force (tests shorten it).
std::int64_t cache_settle_ns();
void set_cache_settle_ns(std::int64_t ns);
inline constexpr std::size_t kCacheMaxEntries = 200'000;

// The current system time in nanoseconds since 1970.
std::int64_t system_time_ns();

template <class T>
class FileCache {
public:
    std::shared_ptr<const T> find(const std::string& path, const struct stat& st) {
        std::lock_guard guard(mutex_);
        auto it = entries_.find(path);
        if (it == entries_.end() || !(it->second.first == file_identity(st))) return nullptr;
        return it->second.second;
    }
    bool contains(const std::string& path) {
        std::lock_guard guard(mutex_);
        return entries_.count(path) > 0;
    }
    // `st` was taken before the file was read.
    void store(const std::string& path, const struct stat& st, std::shared_ptr<const T> value) {
        const FileIdentity id = file_identity(st);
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
    std::unordered_map<std::string, std::pair<FileIdentity, std::shared_ptr<const T>>> entries_;
};

}  // namespace zelk::inbox
