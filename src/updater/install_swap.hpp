// Puts a staged release in the place of the installed one: an atomic
// exchange of the two folders, or, where the file system cannot exchange,
// two renames with a rollback.
#pragma once

#include <filesystem>
#include <string_view>

namespace zelk::updater {

// The two moves the swap makes; each answers 0 or an error number. Tests
// replace them to force failures.
class FolderMoves {
public:
    virtual ~FolderMoves() = default;
    // Exchanges the two paths atomically (renameat2 with RENAME_EXCHANGE).
    virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b);
    virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
};

enum class SwapOutcome {
    Swapped,     // the new tree is at `root`; the old one at the returned path
    NotChanged,  // `root` holds the old tree as before
    Incomplete,  // the old tree could not be put back
};

struct SwapResult {
    SwapOutcome outcome = SwapOutcome::NotChanged;
    std::filesystem::path old_tree;
};

// Staging folders lie beside the install folder, named ".zelkwork-update-"
// and six characters (make install's ".zelkwork-install-"). Each holds the
// file "target" with the install folder's name and, between the two renames
// of a swap without the exchange, the old tree as "previous".
inline constexpr std::string_view kUpdateStagingPrefix = ".zelkwork-update-";
inline constexpr std::string_view kInstallStagingPrefix = ".zelkwork-install-";
inline constexpr const char* kStagingTarget = "target";
inline constexpr const char* kKeptTree = "previous";

// What an interrupted install or update of `root` left beside it: when
// `root` is missing, the kept old tree is put back in its place; then every
// staging folder for `root`, and every one that names no install folder, is
// removed. Answers whether `root` is there afterwards.
bool recover_install(const std::filesystem::path& root);

// `staged` and `aside` lie beside `root`, on its file system; `aside` does
// not exist yet.
SwapResult swap_into_place(const std::filesystem::path& root, const std::filesystem::path& staged,
                           const std::filesystem::path& aside, FolderMoves& moves);

}  // namespace zelk::updater
