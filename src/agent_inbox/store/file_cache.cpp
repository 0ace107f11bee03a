/*
 * Reduces stat results to comparable stamps and judges whether a signature's stamps are old enough
 * to rely on. The settling time is shared by the whole process.
 */
#include "agent_inbox/store/file_cache.hpp"

#include "agent_inbox/store/timefmt.hpp"

#include <atomic>
#include <chrono>

namespace zelk::inbox {

FileStamp file_stamp(const struct stat& st) {
    return FileStamp{st.st_dev,
                        st.st_ino,
                        st.st_size,
                        timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                        timespec_to_ns(st.st_ctim.tv_sec, st.st_ctim.tv_nsec),
                        st.st_mode,
                        st.st_uid};
}

FileStamp passage_stamp(const struct stat& st) {
    FileStamp id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.mode = st.st_mode;
    id.uid = st.st_uid;
    return id;
}

namespace {
// Relaxed order is enough because no other data is published through this value.
std::atomic<std::int64_t> g_settle_ns{kCacheSettleNs};
}  // namespace

std::int64_t cache_settle_ns() { return g_settle_ns.load(std::memory_order_relaxed); }
void set_cache_settle_ns(std::int64_t ns) { g_settle_ns.store(ns, std::memory_order_relaxed); }

bool Signature::settled_before(std::int64_t since_ns) const {
    if (failed_) return false;
    const std::int64_t settle = cache_settle_ns();
    // With a settling time of 2 s and since_ns at 10 s, a change at 8 s is still unsettled and one
    // at 7 s is settled. Times later than since_ns give a negative difference and count as
    // unsettled.
    for (const auto& mark : marks_)
        if (mark && (since_ns - mark->ctime_ns <= settle || since_ns - mark->mtime_ns <= settle)) return false;
    return true;
}

std::int64_t system_time_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zelk::inbox
