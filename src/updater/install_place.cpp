#include "updater/install_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelk::updater {

namespace fs = std::filesystem;

std::optional<fs::path> running_program() {
    // Read once: after an install has swapped the folders, the link names
    // the removed old file, while the install folder is still where it was.
    static const std::optional<fs::path> first = []() -> std::optional<fs::path> {
        std::error_code ec;
        fs::path p = fs::read_symlink("/proc/self/exe", ec);
        if (ec || p.empty()) return std::nullopt;
        return p;
    }();
    return first;
}

std::optional<InstallRoot> in_place_root(const fs::path& program) {
    fs::path exe = program.lexically_normal();
    if (!exe.is_absolute() || exe.filename() != "zelk" || exe.parent_path().filename() != "bin") return std::nullopt;
    fs::path root = exe.parent_path().parent_path();
    fs::path parent = root.parent_path();
    if (root == parent || root.filename().empty()) return std::nullopt;
    std::string text = root.string();
    if (text == "/usr" || text.starts_with("/usr/")) return std::nullopt;

    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    if (::lstat((root / "bin").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::lstat((root / kRootMarker).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return std::nullopt;
    return InstallRoot{root, exe};
}

}  // namespace zelk::updater
