// Small helpers for the store's tests: private temporary folders, files of
// a given mode and owner, file times, and reading files back.
#pragma once

#include "../common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

namespace zelk::inbox::testing {

// The uid that permission cases hand files to.
inline constexpr uid_t kOtherUid = 65534;

inline void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), mode);
}

inline void make_dir(const fs::path& p, mode_t mode = 0700) {
    ::mkdir(p.c_str(), 0700);
    ::chmod(p.c_str(), mode);
}

inline mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Handing files to another user needs root (as in CI); run by a user, the
// cases that need it are left out.
inline bool can_give_away() { return ::geteuid() == 0; }
inline void give_to_other_user(const fs::path& p) { (void)::lchown(p.c_str(), kOtherUid, kOtherUid); }

// Sets a file's modification time exactly (never by waiting).
inline void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
    struct timespec times[2];
    times[0].tv_sec = sec;
    times[0].tv_nsec = nsec;
    times[1].tv_sec = sec;
    times[1].tv_nsec = nsec;
    ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline std::string golden(const std::string& name) {
    return read_file(fs::path(ZELK_SOURCE_DIR) / "tests/cpp/inbox_store_parts/golden" / name);
}

}  // namespace zelk::inbox::testing
