/*
 * Decides from a program path whether its install folder can be swapped for a new one, and words
 * the refusal when it cannot. check_place derives the folder from the path, looks at what is on
 * disk, and records the reason for a refusal as it goes. in_place_root and not_in_place_message
 * both build on its PlaceCheck. Nothing on disk is changed.
 */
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

// For /home/u/opt/zelkwork/bin/zelk the root is /home/u/opt/zelkwork and the parent /home/u/opt.
// Until the marker is found, a return keeps the default reason NotInstalled and the program's own
// folder.
PlaceCheck check_place(const fs::path& program) {
    fs::path exe = program.lexically_normal();
    PlaceCheck check;
    check.folder = exe.parent_path();
    if (!exe.is_absolute() || exe.filename() != "zelk" || exe.parent_path().filename() != "bin") return check;
    fs::path root = exe.parent_path().parent_path();
    fs::path parent = root.parent_path();
    // For /bin/zelk the root would be "/", which is its own parent and has no name to swap.
    if (root == parent || root.filename().empty()) return check;

    struct stat st {};
    // lstat does not follow links, so a root, bin, program or marker that is a symbolic link does
    // not count.
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return check;
    struct stat bin {};
    if (::lstat((root / "bin").c_str(), &bin) != 0 || !S_ISDIR(bin.st_mode)) return check;
    if (::lstat(exe.c_str(), &bin) != 0 || !S_ISREG(bin.st_mode)) return check;
    if (::lstat((root / kRootMarker).c_str(), &bin) != 0 || !S_ISREG(bin.st_mode)) return check;
    // An install folder: whether this user may replace it.
    check.folder = root;
    std::string text = root.string();
    // The slash keeps a folder such as /usrlocal out of this. The test precedes the ownership
    // test, so even the superuser is refused here.
    if (text == "/usr" || text.starts_with("/usr/")) {
        check.why = NotInPlace::SystemFolder;
        return check;
    }
    // Set ahead of both tests below. It also remains on success, so `why` means something only
    // while `place` is empty.
    check.why = NotInPlace::NotYours;
    if (st.st_uid != ::geteuid()) return check;
    // Swapping renames entries in the parent, which takes write and search permission there.
    // AT_EACCESS asks for the effective user, the same one the ownership test uses.
    if (::faccessat(AT_FDCWD, parent.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return check;
    check.place = InstallRoot{root, exe};
    return check;
}

std::optional<InstallRoot> in_place_root(const fs::path& program) { return check_place(program).place; }

std::string not_in_place_message(const PlaceCheck& check) {
    const std::string folder = check.folder.string();
    switch (check.why) {
        case NotInPlace::SystemFolder:
            return "This Zelkwork is installed in " + folder +
                   ", a system folder that only the system's package tools change, so it cannot update itself. "
                   "Update it the way it was installed there.";
        case NotInPlace::NotYours:
            return "This Zelkwork is installed in " + folder +
                   ", which you cannot change: it belongs to another user, or you may not write to the folder "
                   "that holds it. Whoever installed it can update it.";
        case NotInPlace::NotInstalled:
            break;
    }
    return "This copy of Zelkwork runs from " + folder +
           ", which is not an install folder, so updates cannot be installed into it. To get updates, install "
           "Zelkwork with make install (into ~/.local/opt/zelkwork), open it from there and check again.";
}

}  // namespace zelk::updater
