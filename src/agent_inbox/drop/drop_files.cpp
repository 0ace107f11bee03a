#include "agent_inbox/drop/drop_files.hpp"

#include "agent_inbox/store/intake_iface.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace zelk::inbox {

namespace {

bool ordinary_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Result<Fd> make_private_dir_at(int dirfd, const std::string& name) {
    if (!ordinary_name(name)) return InboxError::permissions;
    ZELK_TRY(present, fix_private_dir_at(dirfd, name));
    if (!present) ZELK_TRY(ensure_private_dir_at(dirfd, name));
    ZELK_TRY(opened, open_private_dir_at(dirfd, name));
    if (!opened) return InboxError::io;
    return std::move(*opened);
}

Result<Fd> open_drop_dir(const Dir& root, std::string_view agent) {
    if (!is_valid_agent_id(agent)) return InboxError::unknown_id;
    // The held root itself, checked private; nothing above it is looked at
    // again.
    ZELK_TRY(root_fd, open_private_path(root, root.path()));
    if (!root_fd) return InboxError::no_store;
    ZELK_TRY(zelk, make_private_dir_at(root_fd->get(), "zelk"));
    ZELK_TRY(drop, make_private_dir_at(zelk.get(), "drop"));
    return make_private_dir_at(drop.get(), std::string(agent));
}

Result<Fd> ensure_drop_subdir_at(int drop_dir, const std::string& name) {
    return make_private_dir_at(drop_dir, name);
}

Status ensure_drop_subdir(const Dir& root, std::string_view agent, const std::string& name) {
    ZELK_TRY(drop, open_drop_dir(root, agent));
    ZELK_TRY(sub, ensure_drop_subdir_at(drop.get(), name));
    (void)sub;
    return {};
}

namespace {

// The whole of an open regular file of `size` bytes, or nothing when it is
// over `limit` bytes or a read fails.
std::optional<BigBuffer> read_whole_file(int fd, std::uint64_t size, std::uint64_t limit) {
    // One buffer of the file's size and one byte more, which tells a file
    // that grew past the limit since it was examined. Its bytes are not set
    // before the file's are read into it.
    const std::uint64_t want = std::min<std::uint64_t>(size, limit) + 1;
    BigBuffer bytes(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < bytes.capacity()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.capacity() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        if (got == bytes.capacity() && got <= limit) {
            BigBuffer larger(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * got) + 1));
            std::memcpy(larger.data(), bytes.data(), got);
            bytes = std::move(larger);
        }
    }
    if (got > limit) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// The text of the link `name` in `dirfd`, or nothing when it cannot be read.
std::optional<BigBuffer> read_link_text(int dirfd, const std::string& name) {
    BigBuffer text(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(dirfd, name.c_str(), text.data(), text.capacity());
    if (n < 0 || static_cast<std::size_t>(n) >= text.capacity()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace

DropRead read_drop_file_at(int drop_dir, const std::string& name, std::uint64_t limit) {
    DropRead out;
    auto refuse = [&](DropError e) {
        out.error = std::move(e);
        return std::move(out);
    };
    // What a refused entry holds, when it could be read whole.
    auto held = [&](std::optional<BigBuffer> bytes) {
        if (!bytes) return;
        out.bytes = std::move(*bytes);
        out.whole = true;
    };
    if (!ordinary_name(name)) return refuse(drop_error_permissions());
    struct stat entry {};
    if (::fstatat(drop_dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
        return refuse(errno == ENOENT ? drop_error_gone() : drop_error_permissions());
    out.id = FileIdentity{entry.st_dev, entry.st_ino};
    // A link holds its text; what it names is never opened. A FIFO, socket
    // or device holds nothing; a folder is not looked into.
    if (S_ISLNK(entry.st_mode)) held(read_link_text(drop_dir, name));
    else if (!S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) held(BigBuffer());
    if (!S_ISREG(entry.st_mode)) return refuse(drop_error_permissions());
    int fd = ::openat(drop_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            out.id.reset();
            return refuse(drop_error_gone());
        }
        return refuse(drop_error_permissions());
    }
    Fd file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(drop_error_permissions());
    // Swapped between the look and the open: what is there now is for the
    // next pass to judge.
    if (st.st_dev != entry.st_dev || st.st_ino != entry.st_ino) {
        out.id.reset();
        return refuse(drop_error_gone());
    }
    if (!S_ISREG(st.st_mode) || st.st_size < 0) return refuse(drop_error_permissions());
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Another owner's file keeps its mode; so does one with a second hard
    // link, which would carry the change to a file elsewhere.
    bool ours = st.st_uid == ::geteuid();
    if (ours && (st.st_mode & 0777) != 0600) ours = st.st_nlink == 1 && ::fchmod(fd, 0600) == 0;
    if (!ours) {
        if (size <= limit) held(read_whole_file(fd, size, limit));
        return refuse(drop_error_permissions());
    }
    if (size > limit) return refuse(drop_error_file_oversize());
    auto bytes = read_whole_file(fd, size, limit);
    if (!bytes) {
        // Grown past the limit since it was examined, or unreadable.
        const bool grown = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit;
        return refuse(grown ? drop_error_file_oversize() : drop_error_permissions());
    }
    out.bytes = std::move(*bytes);
    out.whole = true;
    return out;
}

namespace {

// Removes the folder `name` in `dirfd` with everything in it, never
// following a link; gives up below `depth` levels. Whether it is gone.
bool remove_folder_tree_at(int dirfd, const std::string& name, int depth) {
    if (depth <= 0) return false;
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    bool all = true;
    for (const std::string& n : names) {
        if (::unlinkat(fd, n.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            all = false;
            continue;
        }
        all = remove_folder_tree_at(fd, n, depth - 1) && all;
    }
    ::closedir(dir);
    return all && ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool remove_drop_entry_at(int drop_dir, const std::string& name) {
    if (!ordinary_name(name)) return false;
    if (::unlinkat(drop_dir, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM) return false;
    return remove_folder_tree_at(drop_dir, name, 32);
}

bool names_file_at(int dirfd, const std::string& name, const FileIdentity& id) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return st.st_dev == id.dev && st.st_ino == id.ino;
}

}  // namespace zelk::inbox

namespace zelk::inbox {

Status ensure_drop_dirs(const Dir& root, std::string_view agent) {
    ZELK_TRY(dir, open_drop_dir(root, agent));
    (void)dir;
    return {};
}

}  // namespace zelk::inbox
