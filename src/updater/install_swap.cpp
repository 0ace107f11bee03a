/*
 * Swaps a staged tree with the installed one and repairs what an interrupted swap left behind. The
 * two halves share no memory, only names on disk: the staging folder's name, its target record and
 * the kept old tree. recover_install must run before a new staging folder for the same root is
 * made, since it would remove that one as a leftover.
 */
#include "updater/install_swap.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zelk::updater {

namespace fs = std::filesystem;

int FolderMoves::exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int FolderMoves::rename(const fs::path& from, const fs::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

namespace {

// The six extra characters are the ones mkdtemp fills in, so an update staging name is 17 + 6 = 23
// characters long.
bool is_staging_name(const std::string& name) {
    for (std::string_view prefix : {kUpdateStagingPrefix, kInstallStagingPrefix})
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return true;
    return false;
}

bool is_kind(const fs::path& p, mode_t kind) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// The install folder a staging folder is for; empty when it names none.
std::string staging_target(const fs::path& staging) {
    // Up to 4096 bytes are taken exactly as they stand, and the caller compares them whole, so a
    // trailing newline would make the name differ.
    const fs::path record = staging / kStagingTarget;
    if (!is_kind(record, S_IFREG)) return {};
    std::ifstream in(record, std::ios::binary);
    std::string text;
    text.resize(4096);
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(std::size_t(in.gcount()));
    return text;
}

}  // namespace

bool recover_install(const fs::path& root) {
    const fs::path parent = root.parent_path();
    const std::string name = root.filename().string();
    // Collected first and handled afterwards, so that the folder is not changed while it is being
    // listed.
    std::vector<fs::path> ours;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        struct stat st {};
        if (!is_staging_name(p.filename().string()) || ::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const std::string target = staging_target(p);
        if (target.empty() || target == name) ours.push_back(p);
    }
    // access follows links, so a dangling link at `root` needs the second test; it counts as
    // present and is not replaced.
    bool present = ::access(root.c_str(), F_OK) == 0 || is_kind(root, S_IFLNK);
    for (const fs::path& staging : ours) {
        const fs::path kept = staging / kKeptTree;
        // Only a tree from a folder with a target record and with the install marker inside is put
        // back. The first that succeeds sets `present`, and the remaining folders are then just
        // removed.
        if (!present && !staging_target(staging).empty() && is_kind(kept, S_IFDIR) &&
            is_kind(kept / ".zelkwork-root", S_IFREG) && ::rename(kept.c_str(), root.c_str()) == 0)
            present = true;
        // A kept tree that could not be put back stays for the next try.
        if (!present && is_kind(kept, S_IFDIR)) continue;
        fs::remove_all(staging, ec);
    }
    return present;
}

SwapResult swap_into_place(const fs::path& root, const fs::path& staged, const fs::path& aside, FolderMoves& moves) {
    int err = moves.exchange(staged, root);
    // After an exchange the old tree lies where the new one was, hence `staged` as its path.
    if (err == 0) return {SwapOutcome::Swapped, staged};
    // Only a file system without the exchange falls back to renames.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return {SwapOutcome::NotChanged, {}};
    // From here until the next rename succeeds nothing is at `root`; a crash in between is what
    // recover_install mends.
    if (moves.rename(root, aside) != 0) return {SwapOutcome::NotChanged, {}};
    if (moves.rename(staged, root) == 0) return {SwapOutcome::Swapped, aside};
    if (moves.rename(aside, root) == 0) return {SwapOutcome::NotChanged, {}};
    // Both trees still exist, the old one at `aside` and the new one at `staged`, but `root` is
    // missing.
    return {SwapOutcome::Incomplete, {}};
}

}  // namespace zelk::updater
