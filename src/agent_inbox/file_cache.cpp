/*
 * Reduces a file's status to the identity by which cached records are matched, and reads the wall
 * clock against which a file's age is measured.
 */
#include "agent_inbox/file_cache.hpp"

#include "agent_inbox/timefmt.hpp"

#include <chrono>

namespace zelk::inbox {

FileIdentity file_identity(const struct stat& st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, timespec_to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                        timespec_to_ns(st.st_ctim.tv_sec, st.st_ctim.tv_nsec)};
}

std::int64_t system_time_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace zelk::inbox
