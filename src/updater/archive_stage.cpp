/*
 * Unpacks a gzip-compressed tar held in memory into a staging folder and flushes the result to
 * disk. unpack_release vets each entry's path, type, permissions and declared size before creating
 * anything for it, then reaches its folder through directory descriptors and streams the data out.
 * One byte budget runs down across all files. The first broken rule ends the work with a failure,
 * and what was already written stays in the staging folder. File contents are flushed as they are
 * written; sync_tree flushes the folders and so belongs after the unpacking.
 */
#include "updater/archive_stage.hpp"

#include "updater/install_place.hpp"
#include "updater/late_libraries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace zelk::updater {

namespace fs = std::filesystem;

namespace {

UpdateFailure refused(std::string why) { return fail(FailureKind::Other, "archive: " + std::move(why)); }

// Sole owner of a descriptor: it can be moved but not copied, and a moved-from object holds -1, so
// each descriptor is closed once.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this test a self-move would close the descriptor and lose it.
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The entry's path split into components, or none when it breaks a rule.
std::optional<std::vector<std::string>> components(const char* name) {
    if (!name || !*name) return std::nullopt;
    std::string_view s(name);
    if (s.front() == '/') return std::nullopt;
    // One slash is dropped; a second one leaves an empty last part, which is refused below.
    if (s.back() == '/') s.remove_suffix(1);  // a folder's trailing slash
    std::vector<std::string> out;
    while (true) {
        auto slash = s.find('/');
        std::string_view part = s.substr(0, slash);
        // Refusing ".." and empty parts keeps the path below the staging folder. With a top folder
        // T, "T/bin/x" gives three parts, while "T//x" and "T/../x" give none.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        out.emplace_back(part);
        if (slash == std::string_view::npos) break;
        s.remove_prefix(slash + 1);
    }
    if (out.front() != kArchiveTop) return std::nullopt;
    return out;
}

// Opens (creating as needed, 0755) the folders of `parts` below `dirfd`.
std::optional<Fd> open_folders(int dirfd, const std::vector<std::string>& parts, std::size_t count) {
    // Works on a duplicate, so the caller's descriptor stays open when this one is replaced, and a
    // count of 0 returns the starting folder.
    Fd current(::fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
    if (current.fd < 0) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(current.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
        // Goes one component at a time because O_NOFOLLOW guards just the last part of a path. An
        // existing link or plain file under this name makes the open fail.
        Fd next(::openat(current.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0) return std::nullopt;
        current = std::move(next);
    }
    return current;
}

UpdateStatus write_file(const ArchiveLibrary& lib, archive* a, int dirfd, const std::string& name, mode_t mode,
                        std::uint64_t& budget) {
    // O_EXCL makes a second entry for the same file fail instead of overwriting the first. The
    // file stays private to its owner until the final mode is set.
    Fd out(::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) return refused("cannot create " + name + ": " + std::strerror(errno));
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        int r = lib.read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        // Warnings from the library count as failures too.
        if (r != ARCHIVE_OK) return refused(lib.error_string(a) ? lib.error_string(a) : "bad data");
        // Tests where the block would end, not its size alone, so gaps count: with 100 bytes left,
        // 20 bytes at offset 90 would reach 110 and are refused.
        if (offset < 0 || std::uint64_t(offset) + size > budget) return refused("the archive is too large");
        const char* p = static_cast<const char*>(block);
        std::size_t left = size;
        off_t at = offset;
        while (left > 0) {
            // Writes at the block's own offset; a skipped range before it reads back as zeros.
            ssize_t n = ::pwrite(out.fd, p, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return refused(std::string("write: ") + std::strerror(errno));
            p += n;
            left -= std::size_t(n);
            at += n;
        }
    }
    struct stat st {};
    if (::fstat(out.fd, &st) != 0) return refused("stat");
    // Charges the file's full length, gaps included, to the budget shared by later entries; the
    // minimum keeps the unsigned value from wrapping.
    budget -= std::min<std::uint64_t>(budget, std::uint64_t(st.st_size));
    // fchmod is not subject to the umask, so the mode comes out exactly as chosen.
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0) return refused("cannot finish " + name);
    return {};
}

}  // namespace

UpdateStatus unpack_release(std::span<const std::uint8_t> bytes, const fs::path& staging,
                            const ArchiveLimits& limits) {
    const ArchiveLibrary* lib = archive_library();
    if (!lib) return refused("the archive reader could not be loaded");
    // The reader is freed on every return path. Enabling just gzip and tar below limits the
    // formats it accepts.
    std::unique_ptr<archive, int (*)(archive*)> a(lib->read_new(), lib->read_free);
    if (!a) return refused("no reader");
    lib->read_support_filter_gzip(a.get());
    lib->read_support_format_tar(a.get());
    if (lib->read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return refused(lib->error_string(a.get()) ? lib->error_string(a.get()) : "not an archive");
    Fd top(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (top.fd < 0) return refused("cannot open the staging folder");

    std::uint64_t entries = 0;
    std::uint64_t budget = limits.max_bytes;
    bool saw_top = false;
    archive_entry* entry = nullptr;
    while (true) {
        int r = lib->read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return refused(lib->error_string(a.get()) ? lib->error_string(a.get()) : "bad header");
        // Folders count as well: with a limit of 3, the fourth header is refused.
        if (++entries > limits.max_entries) return refused("too many entries");
        auto parts = components(lib->entry_pathname(entry));
        if (!parts) return refused("an entry's path is not allowed");
        if (lib->entry_hardlink(entry) || lib->entry_symlink(entry)) return refused("links are not allowed");
        mode_t type = lib->entry_filetype(entry);
        mode_t perm = lib->entry_perm(entry);
        if (perm & (S_ISUID | S_ISGID | S_ISVTX)) return refused("set-id and sticky bits are not allowed");
        // Refuses an oversized entry before its file is created; write_file still checks the real
        // data, since the size may not be declared.
        if (lib->entry_size_is_set(entry) && std::uint64_t(lib->entry_size(entry)) > budget)
            return refused("the archive is too large");
        // The owner's execute bit alone decides: 0700 becomes 0755 and 0640 becomes 0644.
        mode_t mode = (perm & 0100) ? 0755 : 0644;
        if (type == AE_IFDIR) {
            auto dir = open_folders(top.fd, *parts, parts->size());
            if (!dir || ::fchmod(dir->fd, 0755) != 0) return refused("cannot create a folder");
            // A single component is the top folder itself, which may have no entry of its own; a
            // file below it proves it as well.
            saw_top = saw_top || parts->size() == 1;
        } else if (type == AE_IFREG) {
            if (parts->size() < 2) return refused("the top entry is not a folder");
            auto dir = open_folders(top.fd, *parts, parts->size() - 1);
            if (!dir) return refused("cannot create a folder");
            ZELK_TRY(write_file(*lib, a.get(), dir->fd, parts->back(), mode, budget));
            saw_top = true;
        } else {
            return refused("only folders and regular files are allowed");
        }
    }
    if (!saw_top) return refused("the archive is empty");
    return {};
}

UpdateStatus sync_tree(const fs::path& top) {
    std::error_code ec;
    std::vector<fs::path> folders{top};
    // Links to folders are not collected, because is_directory looks through a link and would
    // accept them.
    for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
    if (ec) return refused("cannot walk the staged tree");
    // The walk lists a folder before its contents, so going backwards flushes the inner folders
    // first and the top last.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) {
        Fd fd(::open(f->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (fd.fd < 0 || ::fsync(fd.fd) != 0) return refused("cannot flush " + f->string());
    }
    return {};
}

}  // namespace zelk::updater
