/*
 * Loads and replaces the saved window state on disk. Reading checks the opened file and its size
 * before parsing; writing fills a temporary file beside the target and renames it into place.
 * Saves of the live state take the writer lock first and window_mutex second, and hold the latter
 * just for the copy. The exit write sets a flag under the writer lock that turns later saves of
 * the live state into no-ops.
 */
#include "state/window_state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>

namespace zelk {

namespace fs = std::filesystem;

namespace {

// The one lock of every writer of the window state file.
std::mutex& writer_mutex() {
    static std::mutex m;
    return m;
}

bool write_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A write may take part of the data: if 60 of 100 bytes go out, the next round starts at
        // byte 60 with 40 left. A signal's interruption is retried.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string random_hex16() {
    static std::mutex m;
    static std::mt19937_64 gen{std::random_device{}()};
    std::uint64_t v;
    {
        std::lock_guard lock(m);
        v = gen();
    }
    // Sixteen zero-padded hex digits and the terminator.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Creates the folder and its missing parents, each with mode 0700.
bool make_dirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    fs::path parent = dir.parent_path();
    // The recursion stops at an empty parent or at the root, which is its own parent.
    if (!parent.empty() && parent != dir && !make_dirs(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    // Another process may have created the folder since the check above, so an existing name is
    // fine if it is a folder.
    return errno == EEXIST && fs::is_directory(dir, ec);
}

void sync_dir(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

std::optional<SavedState> read_window_state(const fs::path& dir) {
    fs::path file = dir / kWindowStateFile;
    // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; the regular-file test then
    // refuses it.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    // The checks use the descriptor, so they describe the very file that is read even if its name
    // is replaced meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) <= kWindowStateCap;
    if (ok) {
        // Read one byte past the cap so a file that grew meanwhile is caught.
        text.resize(kWindowStateCap + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (got > kWindowStateCap) ok = false;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return parse_saved_state(text);
}

SavedState saved_state_of(const WindowState& w) {
    SavedState s;
    s.layout = w.layout;
    s.prev_layout = w.prev_layout;
    s.float_frame = w.float_frame;
    s.float_screen = w.float_screen;
    s.bar = w.bar;
    s.dock = w.dock;
    s.shortcut = w.shortcut;
    s.appearance = w.appearance;
    return s;
}

namespace {
Status write_locked(const fs::path& dir, const SavedState& saved) {
    if (!make_dirs(dir)) return Error{"cannot create the folder " + dir.string()};
    std::string text = write_saved_state(saved);
    fs::path target = dir / kWindowStateFile;
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = dir / ("." + std::string(kWindowStateFile) + "." + random_hex16() + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Just a name already taken is worth another try; other errors end the loop at once.
        if (fd < 0 && errno != EEXIST) return Error{"cannot create a temporary file in " + dir.string()};
    }
    if (fd < 0) return Error{"no free temporary file name in " + dir.string()};
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // The close stands first so that it runs even when an earlier step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return Error{"cannot write " + target.string()};
    }
    // The new file is already in place, so a failed folder flush is not reported as a failed
    // write.
    sync_dir(dir);
    return {};
}
}  // namespace

Status write_window_state_file(const fs::path& dir, const SavedState& saved) {
    std::lock_guard lock(writer_mutex());
    return write_locked(dir, saved);
}

namespace {
void write_current(AppState& state, bool last) {
    if (!state.data_dir) return;
    // The writer lock is taken before the state is copied, so a write that
    // copied an older state can never land after a newer one.
    std::lock_guard lock(writer_mutex());
    if (state.state_file_closed) return;
    // Set before the write is tried, so saves stay closed even if this last one fails.
    if (last) state.state_file_closed = true;
    SavedState saved;
    {
        // Callers must not hold window_mutex here: taking it before the writer lock reverses the
        // order and can deadlock.
        std::lock_guard window_lock(state.window_mutex);
        saved = saved_state_of(state.window);
    }
    // A failed write leaves the old file; the next save tries again.
    (void)write_locked(*state.data_dir, saved);
}
}  // namespace

void write_window_state(AppState& state) { write_current(state, false); }

void write_window_state_at_exit(AppState& state) { write_current(state, true); }

}  // namespace zelk
