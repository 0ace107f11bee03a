/*
 * Carries out one install from archive bytes to swapped folders. install_release clears leftovers,
 * makes a staging folder in the install folder's parent, has stage_release fill and check it, and
 * only then touches the installed tree through swap_into_place. A failure before the swap costs
 * just the staging folder, which is removed.
 */
#include "updater/installer.hpp"

#include "updater/program_check.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace zelk::updater {

namespace fs = std::filesystem;

namespace {

void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

bool sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// The staging folder's record of the install folder it is for.
bool write_target(const fs::path& staging, const std::string& name) {
    int fd = ::open((staging / kStagingTarget).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure. The flush and the close below run regardless, so the
    // descriptor is released on each path.
    bool ok = ::write(fd, name.data(), name.size()) == ssize_t(name.size());
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

// Unpacks the release into the staging folder, checks the new program and
// flushes the staged tree.
UpdateStatus stage_release(const InstallRequest& request, const fs::path& staging) {
    ZELK_TRY(unpack_release(request.archive, staging, request.limits));
    // The check needs the unpacked tree, and a release that fails it is not worth flushing.
    ZELK_TRY(check_staged_release(staging / kArchiveTop, request.version, request.version_timeout));
    return sync_tree(staging);
}

}  // namespace

UpdateStatus install_release(const InstallRequest& request) {
    const fs::path& root = request.target.root;
    fs::path parent = root.parent_path();
    // What an earlier update or install left beside the folder goes first.
    if (!recover_install(root)) return fail(FailureKind::Other, "the install folder is missing");
    // Being in the same parent keeps staging on the root's file system as long as the root is not
    // a mount point; renames cannot cross file systems. mkdtemp replaces the six X's in this
    // string.
    std::string tmpl = (parent / (std::string(kUpdateStagingPrefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) return fail(FailureKind::Other, "cannot make the staging folder");
    fs::path staging = tmpl;
    fs::path staged = staging / kArchiveTop;
    // Written before unpacking, so that an interruption from here on leaves a folder that
    // recover_install can match to this root.
    if (!write_target(staging, root.filename().string())) {
        remove_tree(staging);
        return fail(FailureKind::Other, "cannot write the staging record");
    }

    if (UpdateStatus prepared = stage_release(request, staging); !prepared) {
        remove_tree(staging);
        return prepared;
    }

    FolderMoves real;
    SwapResult swap = swap_into_place(root, staged, staging / kKeptTree, request.moves ? *request.moves : real);
    switch (swap.outcome) {
        case SwapOutcome::Incomplete:
            // The staging folder is deliberately kept: it holds the only copy of the old tree,
            // which recover_install can put back on the next try.
            return fail(FailureKind::Incomplete, "the previous app could not be put back");
        case SwapOutcome::NotChanged:
            remove_tree(staging);
            return fail(FailureKind::Other, "the folders could not be swapped");
        case SwapOutcome::Swapped:
            break;
    }
    // Flushed before the old tree goes, so that the swapped names are sent to disk first. A failed
    // flush does not turn the finished swap into an error.
    sync_folder(parent);
    // This takes the old tree along, whether the exchange left it in the staged place or the
    // renames left it as the kept tree.
    remove_tree(staging);
    return {};
}

}  // namespace zelk::updater
