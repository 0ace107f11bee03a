/*
 * Opens, checks, reads, lists and removes the store's files and folders while keeping them private
 * to the current user. Functions ending in `_at` work on one name inside an open folder; those
 * taking a Dir first walk down from the root's descriptor, component by component and without
 * following links, and then hand over to them. The forms that take a bare path resolve the folders
 * above the last ones by name. A missing entry is mostly an empty result rather than an error,
 * while a wrong owner, mode or file type is `permissions`. The store's path builders and the
 * cleanup of result and runner files sit on top.
 */
#include "agent_inbox/store/private_fs.hpp"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>

namespace zelk::inbox {

namespace {

// Listing needs a readable descriptor, which O_PATH does not give. O_NOFOLLOW applies to the last
// component only.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders that are only walked through or held for *at calls: no read
// permission is needed (the owner bits of a store folder are not examined).
constexpr int kWalkFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. The file's type can only be
// checked afterwards, on the descriptor.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Passes when the file is ours and no group or other bit is set: 0600 and 0700 pass, while 0640
// fails because 0640 & 077 is 040.
bool private_mode_ok(const struct stat& st) {
    return st.st_uid == own_uid() && (st.st_mode & 077) == 0;
}

bool private_dir_ok(const struct stat& st) {
    return S_ISDIR(st.st_mode) && private_mode_ok(st);
}

// A name that stands for exactly one step below a folder. A slash would make an *at call walk
// several folders at once, and ".." would leave the folder.
bool is_ordinary_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The folder that holds a file, and the file's name. The folder itself is
// never a link (every store folder is a private folder, never a link);
// links further up are followed. Absent when the folder does not exist.
Result<std::optional<Fd>> open_parent(const fs::path& path, std::string& leaf) {
    // "a/b" gives the folder "a" and the leaf "b", and a bare "b" gives "." and "b". A path that
    // ends in a slash has no filename, so its leaf becomes ".".
    fs::path parent = path.parent_path();
    leaf = path.filename().string();
    if (leaf.empty()) leaf = ".";
    const std::string p = parent.empty() ? std::string(".") : parent.string();
    int fd = ::open(p.c_str(), kWalkFlags);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Fd>();
        return error_from_errno(errno);
    }
    return std::optional<Fd>(Fd(fd));
}

}  // namespace

// A descriptor opened for walking (O_PATH) cannot be given to fchmod; its
// /proc entry names the very folder it holds, never whatever sits under the
// folder's name by now.
bool chmod_dir_fd(int fd, mode_t mode) {
    if (::fchmod(fd, mode) == 0) return true;
    // EBADF is what fchmod reports for an O_PATH descriptor, so only that goes on to /proc. Other
    // failures are final, and errno still holds the reason for callers that report it.
    if (errno != EBADF) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::chmod(proc.c_str(), mode) == 0;
}

// ------------------------------------------------------------------- Fd

Fd& Fd::operator=(Fd&& o) noexcept {
    // `o` gives up its descriptor before the old one here is closed, so the number has one owner
    // throughout.
    if (this != &o) reset(o.release());
    return *this;
}

Fd::~Fd() { reset(); }

int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Takes ownership of `fd` and closes the one held before. Passing the number already held would
// close it and keep it.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// ------------------------------------------------------------ names, ids

bool is_valid_agent_id(std::string_view text) {
    // One to 32 characters, starting with a letter or digit: "a" and "a-1" pass, "-a" and "A" do
    // not. No dot or slash can get through, so a valid id is always a single path component.
    if (text.empty() || text.size() > 32) return false;
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!lower_or_digit(text[0])) return false;
    for (char c : text.substr(1))
        if (!lower_or_digit(c) && c != '-') return false;
    return true;
}

// Two digits for each byte, the high half first: 0x2f becomes "2f".
std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::string hex_lower(std::string_view bytes) {
    return hex_lower(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::uint64_t> parse_id_digits(std::string_view text) {
    // Ten digits at most, so the value stays within 9,999,999,999 and cannot overflow. Refusing a
    // leading zero rules out id 0 and gives each id a single spelling: "7" passes, "07" does not.
    if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::optional<std::uint64_t> parse_id_json_name(std::string_view name) {
    constexpr std::string_view kExt = ".json";
    // "42.json" gives 42. A bare ".json" is refused by the length test, before the suffix is cut
    // off.
    if (name.size() <= kExt.size() || !name.ends_with(kExt)) return std::nullopt;
    return parse_id_digits(name.substr(0, name.size() - kExt.size()));
}

// ------------------------------------------------------ descriptor form

Result<std::optional<struct stat>> lstat_at(int dirfd, const std::string& name) {
    // A link is reported as the link itself, never as its target. Only ENOENT means absent;
    // another failure, such as a parent that is no folder, is an error.
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return std::optional<struct stat>();
        return error_from_errno(errno);
    }
    return std::optional<struct stat>(st);
}

// False means that nothing has this name. A link is not a folder to lstat_at, so it ends as
// `permissions` even when its target is private.
Result<bool> check_private_dir_at(int dirfd, const std::string& name) {
    auto st = lstat_at(dirfd, name);
    if (!st) return st.error();
    if (!st->has_value()) return false;
    if (!private_dir_ok(**st)) return InboxError::permissions;
    return true;
}

Result<std::optional<Fd>> open_private_dir_at(int dirfd, const std::string& name) {
    int fd = ::openat(dirfd, name.c_str(), kWalkFlags);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Fd>();
        return error_from_errno(errno);
    }
    // Owned from here on, so the error returns below close it. The checks read the open
    // descriptor, so they hold for the folder handed back even if the name is given to another one
    // meanwhile.
    Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return InboxError::io;
    if (!private_dir_ok(st)) return InboxError::permissions;
    return std::optional<Fd>(std::move(owned));
}

// Creates one folder, or accepts one that is already private. An existing folder with a loose mode
// is refused by the first check and not repaired; fix_private_dir_at is the call that repairs.
Status ensure_private_dir_at(int dirfd, const std::string& name) {
    ZELK_TRY(present, check_private_dir_at(dirfd, name));
    if (present) return {};
    if (!is_ordinary_name(name)) return InboxError::permissions;
    // The umask can take bits away from 0700, which is why the mode is set again below. EEXIST is
    // no failure, because another process may have made the folder since the check.
    if (::mkdirat(dirfd, name.c_str(), 0700) != 0 && errno != EEXIST) return error_from_errno(errno);
    // The folder we just made (or one that appeared meanwhile): fix its mode
    // through a descriptor, and only when it is a folder of ours.
    int fd = ::openat(dirfd, name.c_str(), kWalkFlags);
    if (fd >= 0) {
        Fd owned(fd);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == own_uid())
            (void)chmod_dir_fd(fd, 0700);
    }
    // This check decides the outcome; the open and the mode change above may fail without a
    // report. A link or another user's folder that took the name in between ends here as
    // `permissions`.
    ZELK_TRY(again, check_private_dir_at(dirfd, name));
    if (!again) return InboxError::io;
    return {};
}

// Says nothing about what was opened: it may be a folder or a FIFO, with any owner. Callers take
// the descriptor's status before they rely on it.
Result<std::optional<Fd>> open_nofollow_at(int dirfd, const std::string& name) {
    int fd = ::openat(dirfd, name.c_str(), kFileFlags);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Fd>();
        return error_from_errno(errno);
    }
    return std::optional<Fd>(Fd(fd));
}

namespace {
// The user taken at the first call, forgotten in a forked child (which may
// change user before it goes on); -1 when not taken yet.
std::atomic<long long> g_own_uid{-1};
}  // namespace

uid_t own_uid() {
    long long uid = g_own_uid.load(std::memory_order_relaxed);
    if (uid >= 0) return static_cast<uid_t>(uid);
    // The static makes the registration happen once, even with several threads at the first call.
    // Threads that race past it store the same user, so relaxed ordering is enough.
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_own_uid.store(-1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    const uid_t now = ::geteuid();
    g_own_uid.store(static_cast<long long>(now), std::memory_order_relaxed);
    return now;
}

namespace {

// Reads from the start of `fd`, whose status `st` was just taken.
Result<std::string> read_fd_sized(int fd, std::uint64_t limit, const struct stat& st) {
    const std::uint64_t want = limit + 1;  // one byte more tells growth apart
    // Read straight into the text, sized from the file's status (one byte
    // more, to see the end), growing only for a file that grows meanwhile.
    std::uint64_t room = 65536;
    if (st.st_size >= 0) room = static_cast<std::uint64_t>(st.st_size) + 1;
    // With a limit of 100 and a file of 40 bytes, `want` is 101 and the buffer gets 41 bytes. The
    // read asks for 41 and receives 40, which for a regular file proves the end in one call.
    std::string out(static_cast<std::size_t>(std::min(room, want)), '\0');
    std::size_t got = 0;
    while (got < want) {
        // A full buffer means the file holds more than its status said. The size doubles, to at
        // least 65536 bytes, but never goes beyond `want`.
        if (got == out.size())
            out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(want, std::max<std::uint64_t>(got * 2, 65536))));
        const std::size_t asked = out.size() - got;
        // pread takes its own offset, so reading starts at byte 0 wherever the descriptor's
        // position is, and leaves that position alone.
        ssize_t n = ::pread(fd, out.data() + got, asked, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return InboxError::io;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        // A regular file reads short only at its end: no second call to
        // hear it say so.
        if (S_ISREG(st.st_mode) && static_cast<std::size_t>(n) < asked) break;
    }
    // Exactly `limit` bytes are accepted. The one byte more that `want` allows shows that the file
    // is longer, without reading the rest of it.
    if (got > limit) return InboxError::too_large;
    out.resize(got);
    return out;
}

}  // namespace

Result<std::string> read_fd_capped(int fd, std::uint64_t limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // A status of zeros is no regular file, so the reader goes on until a read returns nothing
        // instead of stopping at a short one. The size of 65535 makes the first buffer 65536
        // bytes.
        st = {};
        st.st_size = 65535;
    }
    return read_fd_sized(fd, limit, st);
}

Result<std::optional<FileBytes>> read_private_file_at(int dirfd, const std::string& name,
                                                      std::uint64_t limit) {
    auto opened = open_nofollow_at(dirfd, name);
    if (!opened) return opened.error();
    if (!opened->has_value()) return std::optional<FileBytes>();
    Fd fd = std::move(**opened);
    FileBytes file;
    // The status is taken from the open descriptor, so the checks and the bytes concern the same
    // file. The caller gets that status along with the content.
    if (::fstat(fd.get(), &file.st) != 0) return InboxError::io;
    // A loose mode is refused here, not repaired as in open_private_file_at. This is also where a
    // FIFO or device opened above is turned away.
    if (!S_ISREG(file.st.st_mode) || !private_mode_ok(file.st)) return InboxError::permissions;
    // Refuses a large file before any buffer is allocated for it. read_fd_sized applies the limit
    // again, for a file that grows after this point.
    if (file.st.st_size < 0 || static_cast<std::uint64_t>(file.st.st_size) > limit)
        return InboxError::too_large;
    ZELK_TRY(bytes, read_fd_sized(fd.get(), limit, file.st));
    file.bytes = std::move(bytes);
    return std::optional<FileBytes>(std::move(file));
}

// Opens a file of ours for reading and tightens its mode if needed. Owner, type and link count
// must be settled before the mode is touched.
Result<std::optional<Fd>> open_private_file_at(int dirfd, const std::string& name) {
    auto opened = open_nofollow_at(dirfd, name);
    if (!opened) return opened.error();
    if (!opened->has_value()) return std::optional<Fd>();
    Fd fd = std::move(**opened);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return InboxError::io;
    if (!S_ISREG(st.st_mode) || st.st_uid != own_uid()) return InboxError::permissions;
    // Another hard link would make the mode change below reach a file
    // elsewhere on the disk.
    if (st.st_nlink != 1) return InboxError::permissions;
    // Any permission bits other than 0600 are replaced, so 0644 and 0400 both become 0600. A file
    // whose mode cannot be changed is not handed out.
    if ((st.st_mode & 0777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return InboxError::permissions;
    return std::optional<Fd>(std::move(fd));
}

// A missing file counts as removed, so the call can be repeated. A link is removed itself and its
// target stays. With flags of 0, unlinkat does not remove folders.
Status remove_file_at(int dirfd, const std::string& name) {
    if (!is_ordinary_name(name)) return InboxError::permissions;
    if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) return error_from_errno(errno);
    return {};
}

Result<std::vector<DirEntryName>> list_dir_entries_at(int dirfd) {
    // Opens the folder anew, because `dirfd` may be an O_PATH descriptor that cannot be read. The
    // new one also has its own position and passes to the DIR stream, so the caller's descriptor
    // stays open.
    int fd = ::openat(dirfd, ".", kDirFlags);
    if (fd < 0) return error_from_errno(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd);
        return error_from_errno(err);
    }
    std::vector<DirEntryName> entries;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // has to be cleared before each call.
        errno = 0;
        struct dirent* e = ::readdir(dir);
        if (e == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return InboxError::io;
            break;
        }
        std::string_view n(e->d_name);
        if (n == "." || n == "..") continue;
        // Names that are not valid UTF-8 are left out, so callers never learn of such entries.
        if (!is_valid_utf8(n)) continue;
        entries.push_back(DirEntryName{std::string(n), e->d_type});
    }
    // readdir gives no fixed order. This one goes by bytes, not by number: "10.json" comes before
    // "2.json".
    std::sort(entries.begin(), entries.end(),
              [](const DirEntryName& a, const DirEntryName& b) { return a.name < b.name; });
    return entries;
}

Result<std::vector<std::string>> list_dir_names_at(int dirfd) {
    ZELK_TRY(entries, list_dir_entries_at(dirfd));
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (auto& e : entries) names.push_back(std::move(e.name));
    return names;
}

// The components of `path` below `root` (none for the root itself): an
// absolute path must lie under the root's own path, a relative one is taken
// relative to the root. A trailing separator shows as an empty last
// component, which is no ordinary name.
static Result<std::vector<std::string>> parts_below(const fs::path& root, const fs::path& path) {
    // For the root "/s/root" and the path "/s/root/inboxes/a", the first three parts "/", "s" and
    // "root" match and are dropped, leaving "inboxes" and "a".
    std::vector<std::string> parts;
    for (const auto& c : path) parts.push_back(c.string());
    // Returned as written, ".." included. Callers test each part with is_ordinary_name before they
    // use it.
    if (path.is_relative()) return parts;
    std::vector<std::string> root_parts;
    // A root written with a trailing separator has an empty last component, which would never
    // match a part of the path.
    for (const auto& c : root)
        if (!c.empty()) root_parts.push_back(c.string());
    if (parts.size() < root_parts.size()) return InboxError::permissions;
    // Compares text only: links and ".." are not resolved, so a path must spell the root the way
    // the Dir does.
    for (std::size_t i = 0; i < root_parts.size(); ++i)
        if (parts[i] != root_parts[i]) return InboxError::permissions;
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()));
    return parts;
}

// ------------------------------------------------------------------ Dir

Dir::Dir(const fs::path& path) : path_(path) {
    // The root's ancestors are followed; the root itself never is.
    int fd = ::open(path.c_str(), kWalkFlags);
    // A constructor has no result to return, so the reason is kept for opened() to report.
    if (fd < 0) open_errno_ = errno;
    else fd_ = std::make_shared<Fd>(fd);
}

// Takes over a folder that is already open; `path` is only its name for later comparisons. Copies
// of a Dir share the descriptor, which closes with the last of them.
Dir::Dir(fs::path path, Fd fd) : path_(std::move(path)), fd_(std::make_shared<Fd>(std::move(fd))) {}

Result<bool> Dir::opened() const {
    if (fd_ && *fd_) return true;
    // ENOENT means there is no such folder. No descriptor and no recorded error counts as absent
    // as well.
    if (open_errno_ == ENOENT || open_errno_ == 0) return false;
    return error_from_errno(open_errno_);
}

Result<std::optional<Dir>> open_root_dir(const fs::path& path) {
    const std::string& s = path.native();
    // With a trailing "/" or "/." the system would follow a link in the last place despite
    // O_NOFOLLOW. The length test lets "/" itself through.
    if (s.size() >= 2 && (s.ends_with("/") || s.ends_with("/."))) return InboxError::permissions;
    Dir dir(path);
    ZELK_TRY(present, dir.opened());
    if (!present) return std::optional<Dir>();
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) return InboxError::io;
    if (!private_dir_ok(st)) return InboxError::permissions;
    return std::optional<Dir>(std::move(dir));
}

namespace {

// Where a path under a root leads: the root itself, or an entry `name` in
// the folder `dir` (walked to without following links). Absent when a
// folder on the way is missing.
struct Walk {
    Fd dir;            // the folder holding the entry; empty for the root
    std::string name;  // empty for the root itself
};

// Only link-free folders are walked through, but their owner and mode are not examined. Callers
// that need each level to be private use open_private_path instead.
Result<std::optional<Walk>> walk_to(const Dir& root, const fs::path& path) {
    ZELK_TRY(below, parts_below(root.path(), path));
    ZELK_TRY(present, root.opened());
    if (!present) return std::optional<Walk>();
    // An empty name tells callers that the path is the root itself, which has no entry in a folder
    // here. They must test for it before using `dir`.
    if (below.empty()) return std::optional<Walk>(Walk{});
    int cur = root.fd();
    Fd held;
    // Stops one short of the end: the last part is not opened but returned as the entry's name, so
    // it may be missing or be a link.
    for (std::size_t i = 0; i + 1 < below.size(); ++i) {
        if (!is_ordinary_name(below[i])) return InboxError::permissions;
        int fd = ::openat(cur, below[i].c_str(), kWalkFlags);
        if (fd < 0) {
            if (errno == ENOENT) return std::optional<Walk>();
            return error_from_errno(errno);
        }
        // The next folder is open before this closes the one above it, so `cur` always refers to a
        // live descriptor.
        held.reset(fd);
        cur = fd;
    }
    if (!is_ordinary_name(below.back())) return InboxError::permissions;
    // Nothing is held when the path has just one part. The walk needs a descriptor it owns, since
    // its Fd closes it and the root's must stay open.
    if (!held) {
        // The entry lies in the root itself: a second descriptor of it.
        int fd = ::openat(root.fd(), ".", kWalkFlags);
        if (fd < 0) return error_from_errno(errno);
        held.reset(fd);
    }
    return std::optional<Walk>(Walk{std::move(held), below.back()});
}

}  // namespace

Result<std::optional<HeldEntry>> open_parent_dir(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::optional<HeldEntry>();
    if (walk->name.empty()) return InboxError::permissions;  // the root has no parent here
    return std::optional<HeldEntry>(HeldEntry{std::move(walk->dir), std::move(walk->name)});
}

Result<std::optional<struct stat>> lstat_path(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::optional<struct stat>();
    // The root is described through its descriptor, so the answer is about the folder that is
    // held, whatever its path names by now.
    if (walk->name.empty()) {
        struct stat st {};
        if (::fstat(root.fd(), &st) != 0) return InboxError::io;
        return std::optional<struct stat>(st);
    }
    return lstat_at(walk->dir.get(), walk->name);
}

// Examines the last folder only; those above it just have to be reachable without links.
// check_private_path is the one that checks each level.
Result<bool> check_private_dir(const Dir& root, const fs::path& path) {
    const std::string& s = path.native();
    if (s.size() >= 2 && (s.ends_with("/") || s.ends_with("/."))) return InboxError::permissions;
    ZELK_TRY(st, lstat_path(root, path));
    if (!st) return false;
    if (!private_dir_ok(*st)) return InboxError::permissions;
    return true;
}

Status ensure_private_dir(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    // Only the last folder is ever created, so a nested path has to be made from the top down, one
    // call for each level.
    if (!walk) return InboxError::io;  // its parent is missing
    // The root is only checked here, never created or repaired.
    if (walk->name.empty()) {
        ZELK_TRY(present, check_private_dir(root, path));
        if (!present) return InboxError::io;
        return {};
    }
    return ensure_private_dir_at(walk->dir.get(), walk->name);
}

// Goes down like walk_to, but each folder below the root must be private, the last one included.
// The root's own owner and mode are examined only when it is the path asked for.
Result<std::optional<Fd>> open_private_path(const Dir& root, const fs::path& path) {
    ZELK_TRY(below, parts_below(root.path(), path));
    ZELK_TRY(present, root.opened());
    if (!present) return std::optional<Fd>();
    int fd = ::openat(root.fd(), ".", kWalkFlags);
    if (fd < 0) return error_from_errno(errno);
    Fd cur(fd);
    if (below.empty()) {
        struct stat st {};
        if (::fstat(cur.get(), &st) != 0) return InboxError::io;
        if (!private_dir_ok(st)) return InboxError::permissions;
        return std::optional<Fd>(std::move(cur));
    }
    for (const auto& part : below) {
        if (!is_ordinary_name(part)) return InboxError::permissions;
        auto next = open_private_dir_at(cur.get(), part);
        if (!next) return next.error();
        if (!next->has_value()) return std::optional<Fd>();
        // Closes the folder above once the next one is held. A return from the middle of the loop
        // leaves nothing open.
        cur = std::move(**next);
    }
    return std::optional<Fd>(std::move(cur));
}

Result<std::optional<Dir>> open_private_dir(const Dir& root, const fs::path& path) {
    ZELK_TRY(fd, open_private_path(root, path));
    if (!fd) return std::optional<Dir>();
    // The new Dir carries its full path, so that absolute paths below it still match in
    // parts_below.
    fs::path full = path.is_relative() ? root.path() / path : path;
    return std::optional<Dir>(Dir(std::move(full), std::move(*fd)));
}

Result<bool> check_private_path(const Dir& root, const fs::path& path) {
    ZELK_TRY(below, parts_below(root.path(), path));
    if (below.empty()) return true;  // the root: not examined here
    // Tested before anything is opened. Otherwise a missing folder early in the path would answer
    // "absent" before a bad name further down was seen.
    for (const auto& part : below)
        if (!is_ordinary_name(part)) return InboxError::permissions;
    ZELK_TRY(opened, open_private_path(root, path));
    return opened.has_value();
}

// Repairs the mode where check_private_dir_at would refuse. Another user's folder or a link is
// still an error, and a missing folder is false.
Result<bool> fix_private_dir_at(int dirfd, const std::string& name) {
    int fd = ::openat(dirfd, name.c_str(), kWalkFlags);
    if (fd < 0) {
        if (errno == ENOENT) return false;
        return error_from_errno(errno);
    }
    Fd dir(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return InboxError::io;
    if (!S_ISDIR(st.st_mode) || st.st_uid != own_uid()) return InboxError::permissions;
    // Acts only on group and other bits: 0750 becomes 0700, while 0500 is left as it is.
    if ((st.st_mode & 077) != 0 && !chmod_dir_fd(fd, 0700)) return error_from_errno(errno);
    return true;
}

Result<bool> fix_private_dir(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return false;
    // The root has no parent descriptor to open it from, so its mode is repaired through the
    // descriptor the Dir already holds.
    if (walk->name.empty()) {
        struct stat st {};
        if (::fstat(root.fd(), &st) != 0) return InboxError::io;
        if (!S_ISDIR(st.st_mode) || st.st_uid != own_uid()) return InboxError::permissions;
        if ((st.st_mode & 077) != 0 && !chmod_dir_fd(root.fd(), 0700)) return error_from_errno(errno);
        return true;
    }
    return fix_private_dir_at(walk->dir.get(), walk->name);
}

Result<std::optional<Fd>> open_nofollow(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::optional<Fd>();
    if (walk->name.empty()) return InboxError::permissions;
    return open_nofollow_at(walk->dir.get(), walk->name);
}

Result<std::optional<FileBytes>> read_private_file(const Dir& root, const fs::path& path, std::uint64_t limit) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::optional<FileBytes>();
    if (walk->name.empty()) return InboxError::permissions;
    return read_private_file_at(walk->dir.get(), walk->name, limit);
}

Result<std::optional<Fd>> open_private_file(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::optional<Fd>();
    if (walk->name.empty()) return InboxError::permissions;
    return open_private_file_at(walk->dir.get(), walk->name);
}

Status remove_file_checked(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    // No folder means no file, which is the state asked for, so this succeeds as remove_file_at
    // does for a missing name.
    if (!walk) return {};
    if (walk->name.empty()) return InboxError::permissions;
    return remove_file_at(walk->dir.get(), walk->name);
}

// `to` is a bare name and both names use the same descriptor, so the file cannot leave its folder.
// An existing file named `to` is replaced in one step, without a moment when the name is missing.
Status rename_in_dir(const Dir& root, const fs::path& from, const std::string& to) {
    ZELK_TRY(walk, walk_to(root, from));
    // Unlike removal, a rename with no folder has nothing to work on and fails.
    if (!walk) return InboxError::io;
    if (walk->name.empty() || !is_ordinary_name(to)) return InboxError::permissions;
    if (::renameat(walk->dir.get(), walk->name.c_str(), walk->dir.get(), to.c_str()) != 0)
        return error_from_errno(errno);
    return {};
}

Result<std::vector<std::string>> list_dir_names(const Dir& root, const fs::path& path) {
    ZELK_TRY(walk, walk_to(root, path));
    if (!walk) return std::vector<std::string>();
    if (walk->name.empty()) return list_dir_names_at(root.fd());
    // A walking descriptor is enough here, since list_dir_entries_at opens its own readable one.
    // O_NOFOLLOW refuses a link in the last place.
    int fd = ::openat(walk->dir.get(), walk->name.c_str(), kWalkFlags);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<std::string>();
        return error_from_errno(errno);
    }
    Fd owned(fd);
    return list_dir_names_at(owned.get());
}

// ------------------------------------------------------------ path form

Result<std::optional<struct stat>> lstat_path(const fs::path& path) {
    // Resolved from the working directory. Links above the last component are followed, unlike in
    // the form that takes a root.
    return lstat_at(AT_FDCWD, path.string());
}

Result<bool> check_private_dir(const fs::path& path) {
    const std::string& s = path.native();
    if (s.size() >= 2 && (s.ends_with("/") || s.ends_with("/."))) return InboxError::permissions;
    return check_private_dir_at(AT_FDCWD, s);
}

Status ensure_private_dir(const fs::path& path) {
    ZELK_TRY(present, check_private_dir(path));
    if (present) return {};
    // The folder part is resolved as named here: this also makes the folders
    // above a store root, which may lie under a linked home folder.
    const fs::path parent = path.parent_path();
    const std::string leaf = path.filename().string();
    int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A missing parent is `io`, as in the form with a root, and not an absent result. Only the
    // last folder is made.
    if (fd < 0) return errno == ENOENT ? InboxError::io : error_from_errno(errno);
    Fd dir(fd);
    return ensure_private_dir_at(dir.get(), leaf);
}

// `no_store` covers no path, no folder and no config.json. A folder or config.json that exists but
// is open to others, such as a config.json with mode 0644, is `permissions`.
Result<Dir> open_store_root(const std::optional<fs::path>& root) {
    if (!root) return InboxError::no_store;
    ZELK_TRY(dir, open_root_dir(*root));
    if (!dir) return InboxError::no_store;
    // Looked up through the root's descriptor, so the file belongs to the very folder that was
    // just checked and is returned.
    auto st = lstat_at(dir->fd(), "config.json");
    if (!st) return st.error();
    if (!st->has_value()) return InboxError::no_store;
    if (!S_ISREG((*st)->st_mode) || !private_mode_ok(**st)) return InboxError::permissions;
    return std::move(*dir);
}

// Returns just the path: the descriptor closes on return, and a later use of the path looks the
// name up again.
Result<fs::path> check_store_root(const std::optional<fs::path>& root) {
    ZELK_TRY(dir, open_store_root(root));
    return dir.path();
}

Result<std::optional<Fd>> open_nofollow(const fs::path& path) {
    std::string leaf;
    auto parent = open_parent(path, leaf);
    if (!parent) return parent.error();
    if (!parent->has_value()) return std::optional<Fd>();
    return open_nofollow_at((*parent)->get(), leaf);
}

Result<std::optional<FileBytes>> read_private_file(const fs::path& path, std::uint64_t limit) {
    std::string leaf;
    auto parent = open_parent(path, leaf);
    if (!parent) return parent.error();
    if (!parent->has_value()) return std::optional<FileBytes>();
    return read_private_file_at((*parent)->get(), leaf, limit);
}

Status remove_file_checked(const fs::path& path) {
    std::string leaf;
    auto parent = open_parent(path, leaf);
    if (!parent) return parent.error();
    // A missing folder counts as success, as in the form with a root.
    if (!parent->has_value()) return {};
    return remove_file_at((*parent)->get(), leaf);
}

Result<std::vector<std::string>> list_dir_names(const fs::path& path) {
    int fd = ::open(path.c_str(), kDirFlags);
    if (fd < 0) {
        if (errno == ENOENT) return std::vector<std::string>();
        return error_from_errno(errno);
    }
    Fd owned(fd);
    return list_dir_names_at(owned.get());
}

// Asks the system to put the folder's own entries, such as a new or renamed file, on disk.
// Failures are not reported, so callers cannot take a return as proof.
void fsync_dir(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// ------------------------------------------------------------ store paths

fs::path inbox_dir_path(const fs::path& root, std::string_view agent) {
    // Only joins names. An absolute `agent` would replace everything before it, so the id has to
    // pass is_valid_agent_id first, as run_inbox_frame sees to.
    return root / "inboxes" / agent;
}
fs::path history_dir_path(const fs::path& root, std::string_view agent) {
    return inbox_dir_path(root, agent) / "history";
}
fs::path state_json_path(const fs::path& root, std::string_view agent) {
    return inbox_dir_path(root, agent) / "state.json";
}
fs::path history_meta_path(const fs::path& root, std::string_view agent, std::uint64_t id) {
    // Id 42 has its record in "history/42.json" under the agent's inbox, and its body beside it in
    // "42.body".
    return history_dir_path(root, agent) / (std::to_string(id) + ".json");
}
fs::path history_body_path(const fs::path& root, std::string_view agent, std::uint64_t id) {
    return history_dir_path(root, agent) / (std::to_string(id) + ".body");
}
fs::path pins_dir_path(const fs::path& root, std::string_view agent) {
    return inbox_dir_path(root, agent) / "pins";
}
fs::path results_dir_path(const fs::path& root, std::string_view agent) {
    return root / "results" / agent;
}
fs::path sidecar_dir_path(const fs::path& root) { return root / "zelk" / "sidecar"; }
fs::path sidecar_path(const fs::path& root, std::string_view agent) {
    return sidecar_dir_path(root) / (std::string(agent) + ".json");
}
fs::path avatars_dir_path(const fs::path& root) { return root / "zelk" / "avatars"; }
fs::path avatar_file_path(const fs::path& root, std::string_view agent) {
    return avatars_dir_path(root) / (std::string(agent) + ".png");
}
fs::path runner_root_path(const fs::path& root) { return root / "zelk" / "runner"; }
fs::path runner_dir_path(const fs::path& root, std::string_view agent) {
    return runner_root_path(root) / agent;
}

Result<bool> check_pins_dir(const Dir& root, std::string_view agent) {
    // Covers "inboxes", the agent's folder and "pins", each of which must be private.
    return check_private_path(root, pins_dir_path(root, agent));
}

Result<bool> check_results_dir(const Dir& root, std::string_view agent) {
    return check_private_path(root, results_dir_path(root, agent));
}

// Removes the files "<id>.<ext>" of one result, except the one with `keep_ext`, which is given
// without its dot. Nothing is reported, and a folder that is missing or not private is left
// untouched.
void remove_result_files(const Dir& root, std::string_view agent, std::uint64_t id,
                         std::optional<std::string_view> keep_ext) {
    if (!is_valid_agent_id(agent)) return;
    auto dir = open_private_path(root, results_dir_path(root, agent));
    if (!dir || !dir->has_value()) return;
    int dfd = (*dir)->get();
    auto names = list_dir_names_at(dfd);
    if (!names) return;
    // The dot belongs to the prefix: for id 7, "7.txt" matches and "70.txt" does not.
    const std::string prefix = std::to_string(id) + ".";
    for (const auto& name : *names) {
        if (!name.starts_with(prefix)) continue;
        std::string_view ext = std::string_view(name).substr(prefix.size());
        if (keep_ext && ext == *keep_ext) continue;
        // Just one extension is accepted, so "7.tar.gz" stays.
        if (ext.find('.') != std::string_view::npos) continue;
        auto st = lstat_at(dfd, name);
        // Folders are skipped. A link passes, and only the link is removed.
        if (!st || !st->has_value() || S_ISDIR((*st)->st_mode)) continue;
        (void)remove_file_at(dfd, name);
    }
}

// The runner folder, opened without following links; its mode is made 0700.
std::optional<Fd> open_runner_fd(const Dir& root, std::string_view agent) {
    if (!is_valid_agent_id(agent)) return std::nullopt;
    // The folder above must already be private; only the agent's own folder gets its mode
    // repaired.
    auto runner_root = open_private_path(root, runner_root_path(root));
    if (!runner_root || !runner_root->has_value()) return std::nullopt;
    int fd = ::openat((*runner_root)->get(), std::string(agent).c_str(), kWalkFlags);
    if (fd < 0) return std::nullopt;
    Fd dir(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != own_uid()) return std::nullopt;
    // Stricter than private_mode_ok: the owner's bits count too, so 0500 is also set to 0700.
    if ((st.st_mode & 0777) != 0700 && !chmod_dir_fd(fd, 0700)) return std::nullopt;
    return dir;
}

std::optional<fs::path> open_runner_dir(const Dir& root, std::string_view agent) {
    // The descriptor closes at once. The call is made for its checks and the mode repair, and the
    // path is returned only when they succeed.
    if (!open_runner_fd(root, agent)) return std::nullopt;
    return runner_dir_path(root, agent);
}

// For id 42 these are "42.running", "42.result" and ".42.result.tmp". Each removal is tried
// whatever the others gave, and a missing file is no failure.
void remove_runner_files(const Dir& root, std::string_view agent, std::uint64_t id) {
    auto dir = open_runner_fd(root, agent);
    if (!dir) return;
    const std::string n = std::to_string(id);
    (void)remove_file_at(dir->get(), n + ".running");
    (void)remove_file_at(dir->get(), n + ".result");
    (void)remove_file_at(dir->get(), "." + n + ".result.tmp");
}

Result<std::optional<std::string>> read_owned_file(const Dir& root, const fs::path& path, std::uint64_t limit) {
    // Applies the checks of open_private_file_at, so a loose mode is repaired before reading,
    // where read_private_file would refuse the file.
    ZELK_TRY(opened, open_private_file(root, path));
    if (!opened) return std::optional<std::string>();
    ZELK_TRY(bytes, read_fd_capped(opened->get(), limit));
    return std::optional<std::string>(std::move(bytes));
}

}  // namespace zelk::inbox
