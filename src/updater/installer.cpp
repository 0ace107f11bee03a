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

// Unpacks the release into the staging folder, checks the new program and
// flushes the staged tree.
UpdateStatus stage_release(const InstallRequest& request, const fs::path& staging) {
    ZELK_TRY(unpack_release(request.archive, staging, request.limits));
    ZELK_TRY(check_staged_release(staging / kArchiveTop, request.version, request.version_timeout));
    return sync_tree(staging);
}

}  // namespace

UpdateStatus install_release(const InstallRequest& request) {
    const fs::path& root = request.target.root;
    fs::path parent = root.parent_path();
    std::string tmpl = (parent / ".zelkwork-update-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail(FailureKind::Other, "cannot make the staging folder");
    fs::path staging = tmpl;
    fs::path staged = staging / kArchiveTop;

    if (UpdateStatus prepared = stage_release(request, staging); !prepared) {
        remove_tree(staging);
        return prepared;
    }

    FolderMoves real;
    SwapResult swap = swap_into_place(root, staged, staging / "previous", request.moves ? *request.moves : real);
    switch (swap.outcome) {
        case SwapOutcome::Incomplete:
            return fail(FailureKind::Incomplete, "the previous app could not be put back");
        case SwapOutcome::NotChanged:
            remove_tree(staging);
            return fail(FailureKind::Other, "the folders could not be swapped");
        case SwapOutcome::Swapped:
            break;
    }
    sync_folder(parent);
    remove_tree(staging);
    return {};
}

}  // namespace zelk::updater
