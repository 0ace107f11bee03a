// What every store test needs of the file system: a private temporary
// folder, reading a file back, and the store's error codes printed by name.
#pragma once

#include "agent_inbox/store/error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

namespace zelk::inbox {

inline std::ostream& operator<<(std::ostream& os, InboxError e) { return os << error_code_str(e); }

}  // namespace zelk::inbox

namespace zelk::inbox::testing {

namespace fs = std::filesystem;

// A fresh folder (mode 0700) under `base` (else TMPDIR, else /tmp), removed
// with its contents at the end.
class TempDir {
public:
    explicit TempDir(const char* base = nullptr) {
        const char* env = std::getenv("TMPDIR");
        std::string tmpl = std::string(base ? base : env ? env : "/tmp") + "/zelk-test-XXXXXX";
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
// flush to disk often.
inline const char* fast_base() { return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : nullptr; }

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists_nofollow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace zelk::inbox::testing
