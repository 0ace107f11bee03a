/*
 * Replaces the running process with another program through execv. The window state is written
 * first, then the store lock is taken if there is a store with a root, and only then are
 * descriptors marked, so that the lock's own descriptor is marked as well.
 */
#include "updater/restart.hpp"

#include "agent_inbox/store/store_root.hpp"
#include "platform/platform.hpp"
#include "state/window_state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace zelk::updater {

bool mark_descriptors_cloexec() {
    // Starting at 3 leaves standard input, output and error open for the new program.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return true;
    // Kernels before 5.11: one descriptor at a time.
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return false;
    int own = ::dirfd(dir);
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || end == e->d_name || fd < 3 || fd == own) continue;
        int flags = ::fcntl(int(fd), F_GETFD);
        // Negative flags mean the descriptor was closed since it was listed, which is no failure.
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ok = ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC) == 0 && ok;
    }
    ::closedir(dir);
    return ok;
}

RestartOutcome restart_program(platform::Application& app, const std::filesystem::path& program) {
    if (auto state = app.state<AppState>()) write_window_state(*state);

    // Held until the image is replaced: its descriptor closes on exec, which
    // releases the lock for the new process.
    std::optional<inbox::LockedRoot> held;
    if (auto store = app.state<inbox::InboxStore>(); store && store->root) {
        // Only a busy store puts the restart off; after another lock error it goes ahead without
        // the lock.
        auto locked = inbox::lock_store_root(*store);
        if (locked) held.emplace(std::move(*locked));
        else if (locked.error() == inbox::InboxError::busy) return RestartOutcome::StoreBusy;
    }
    if (!mark_descriptors_cloexec()) return RestartOutcome::Failed;
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    ::execv(path.c_str(), argv);
    return RestartOutcome::Failed;
}

}  // namespace zelk::updater
