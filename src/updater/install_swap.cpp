#include "updater/install_swap.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

namespace zelk::updater {

namespace fs = std::filesystem;

int FolderMoves::exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int FolderMoves::rename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

SwapResult swap_into_place(const fs::path& root, const fs::path& staged, const fs::path& aside, FolderMoves& moves) {
    int err = moves.exchange(staged, root);
    if (err == 0) return {SwapOutcome::Swapped, staged};
    // Only a file system without the exchange falls back to renames.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return {SwapOutcome::NotChanged, {}};
    if (moves.rename(root, aside) != 0) return {SwapOutcome::NotChanged, {}};
    if (moves.rename(staged, root) == 0) return {SwapOutcome::Swapped, aside};
    if (moves.rename(aside, root) == 0) return {SwapOutcome::NotChanged, {}};
    return {SwapOutcome::Incomplete, {}};
}

}  // namespace zelk::updater
