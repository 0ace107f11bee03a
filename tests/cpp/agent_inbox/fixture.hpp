// Small helpers for the store's tests: private temporary folders, files of
// a given mode and owner, file times, and reading files back.
#pragma once

#include "agent_inbox/error.hpp"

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

namespace zelk::inbox {

inline std::ostream& operator<<(std::ostream& os, InboxError e) { return os << error_code_str(e); }

}  // namespace zelk::inbox

namespace zelk::inbox::testing {

namespace fs = std::filesystem;

// The uid that permission cases hand files to.
inline constexpr uid_t kOtherUid = 65534;

// A fresh folder (mode 0700) removed with its contents at the end.
class TempDir {
public:
    explicit TempDir(const char* base = nullptr) {
        std::string tmpl = std::string(base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp")) +
                           "/zelk-inbox-XXXXXX";
        char* made = ::mkdtemp(tmpl.data());
        if (made == nullptr) std::abort();
        path_ = made;
        ::chmod(path_.c_str(), 0700);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// A folder on a memory file system where one exists, for the cases that
// flush to disk thousands of times.
inline const char* fast_base() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr; }

inline void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0600) {
    {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ::chmod(p.c_str(), mode);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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

inline bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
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
    return read_file(fs::path(ZELK_SOURCE_DIR) / "tests/cpp/agent_inbox/golden" / name);
}

}  // namespace zelk::inbox::testing
