#include "agent_inbox/store/atomic_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

namespace zelk::inbox {

namespace {

// 8 bytes from the system's random device, or none.
std::optional<std::array<unsigned char, 8>> random_bytes() {
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Fd owned(fd);
    std::array<unsigned char, 8> out{};
    std::size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return out;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

namespace {

// One file of a batch on its way: its temporary, open for writing.
struct Pending {
    std::string tmp;
    Fd file;
    bool renamed = false;
};

// Checks the target and creates its temporary, written but not yet flushed.
Status start_atomic_write(int dirfd, const AtomicFile& target, Pending& out) {
    const std::string& name = target.name;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        !is_valid_utf8(name))
        return InboxError::io;

    ZELK_TRY(existing, lstat_at(dirfd, name));
    if (existing.has_value()) {
        const struct stat& st = *existing;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return InboxError::permissions;
    }

    auto rnd = random_bytes();
    if (!rnd) return InboxError::io;
    // The temporary's name must fit in a folder entry (255 bytes) even for a
    // target whose own name nearly fills one: the target's part is cut at a
    // character boundary when needed.
    std::string_view stem = name;
    constexpr std::size_t kNameMax = 255, kTempExtra = 22;  // ".", ".", 16 hex, ".tmp"
    if (stem.size() > kNameMax - kTempExtra) {
        stem = stem.substr(0, kNameMax - kTempExtra);
        while (!stem.empty() && !is_valid_utf8(stem)) stem.remove_suffix(1);
    }
    out.tmp = "." + std::string(stem) + "." + hex_lower(std::span<const unsigned char>(*rnd)) + ".tmp";

    int fd = ::openat(dirfd, out.tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                      0600);
    if (fd < 0) {
        const int err = errno;
        out.tmp.clear();
        return error_from_errno(err);
    }
    out.file = Fd(fd);
    if (!write_all(fd, target.bytes)) return InboxError::io;
    // The disk starts on it now, while the next files are written; the
    // flush below then mostly waits for what is already under way.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return {};
}

// Flushes every file; whether all of them were flushed.
bool flush_all(std::vector<Pending>& pending) {
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t threads = std::min(kMaxThreads, pending.size());
    if (threads <= 1) {
        for (Pending& p : pending)
            if (::fsync(p.file.get()) != 0) return false;
        return true;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < pending.size();)
            if (::fsync(pending[i].file.get()) != 0) ok = false;
    };
    {
        std::vector<std::jthread> helpers;
        try {
            for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // No thread to be had: this one flushes the rest alone.
        }
        work();
    }
    return ok;
}

}  // namespace

Status write_private_atomic_all_at(int dirfd, std::span<const AtomicFile> files) {
    std::vector<Pending> pending(files.size());
    // Whatever was not renamed is removed on the way out.
    struct Cleanup {
        int dirfd;
        std::vector<Pending>& pending;
        ~Cleanup() {
            for (Pending& p : pending) {
                p.file.reset();
                if (!p.renamed && !p.tmp.empty()) (void)::unlinkat(dirfd, p.tmp.c_str(), 0);
            }
        }
    } cleanup{dirfd, pending};

    for (std::size_t i = 0; i < files.size(); ++i) ZELK_TRY(start_atomic_write(dirfd, files[i], pending[i]));
    // Every file is whole on disk before any name is changed. The flushes
    // of several files run side by side: the file system then commits them
    // together instead of waiting for the disk once per file.
    if (!flush_all(pending)) return InboxError::io;
    for (Pending& p : pending) {
        if (::fchmod(p.file.get(), 0600) != 0) return InboxError::io;
        if (::close(p.file.release()) != 0) return InboxError::io;
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::renameat(dirfd, pending[i].tmp.c_str(), dirfd, files[i].name.c_str()) != 0) return InboxError::io;
        pending[i].renamed = true;
    }
    // A folder held for walking (O_PATH) cannot be flushed itself; flush it
    // through a readable descriptor of the same folder.
    if (::fsync(dirfd) != 0 && errno == EBADF) {
        int rfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (rfd >= 0) {
            (void)::fsync(rfd);
            ::close(rfd);
        }
    }
    return {};
}

Status write_private_atomic_at(int dirfd, const std::string& name, std::string_view bytes) {
    const AtomicFile one[] = {{name, bytes}};
    return write_private_atomic_all_at(dirfd, one);
}

Status write_private_atomic(const Dir& root, const fs::path& target, std::string_view bytes) {
    auto entry = open_parent_dir(root, target);
    if (!entry) return entry.error();
    if (!entry->has_value()) return InboxError::io;  // the folder is missing
    return write_private_atomic_at((*entry)->dir.get(), (*entry)->name, bytes);
}

Status write_private_atomic(const fs::path& target, std::string_view bytes) {
    const fs::path parent = target.parent_path();
    const std::string name = target.filename().string();
    if (parent.empty() || name.empty()) return InboxError::io;
    // The folder holding the target is never a link.
    int dfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) return error_from_errno(errno);
    Fd dir(dfd);
    return write_private_atomic_at(dfd, name, bytes);
}

bool is_stale_temp_name(std::string_view name) {
    constexpr std::string_view kTmp = ".tmp";
    if (!name.ends_with(kTmp) || !name.starts_with('.')) return false;
    std::string_view stem = name.substr(0, name.size() - kTmp.size());
    std::size_t dot = stem.rfind('.');
    if (dot == std::string_view::npos || dot < 2) return false;
    std::string_view digits = stem.substr(dot + 1);
    if (digits.size() != 16) return false;
    for (char c : digits)
        if (!is_hex_lower(c)) return false;
    return true;
}

bool sweep_stale_temps_at(int dirfd, std::optional<std::string_view> prefix) {
    auto names = list_dir_names_at(dirfd);
    if (!names) return false;
    bool removed = false;
    for (const auto& name : *names) {
        if (!is_stale_temp_name(name)) continue;
        if (prefix && !std::string_view(name).starts_with(*prefix)) continue;
        auto st = lstat_at(dirfd, name);
        if (!st || !st->has_value() || S_ISDIR((*st)->st_mode)) continue;
        if (remove_file_at(dirfd, name)) removed = true;
    }
    return removed;
}

bool sweep_stale_temps(const Dir& root, const fs::path& dir, std::optional<std::string_view> prefix) {
    auto fd = open_private_path(root, dir);
    if (!fd || !fd->has_value()) return false;
    return sweep_stale_temps_at((*fd)->get(), prefix);
}

}  // namespace zelk::inbox
