// Crash-safe replacement of store files, and the sweep of the temporaries
// that a killed writer leaves behind.
//
// A write goes to ".<name>.<16 hex digits>.tmp" in the target's folder
// (created new, mode 0600, never through a link), is flushed to disk and
// renamed over the target; the folder is flushed last. A crash leaves the
// old file or the new one, never a torn one.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::inbox {

// The caller has made the folder private and holds the lock guarding the file.
Status write_private_atomic(const Dir& root, const fs::path& target, std::string_view bytes);
// A file outside any store (its folder is never followed as a link).
Status write_private_atomic(const fs::path& target, std::string_view bytes);
// The same inside an open folder (the rename never leaves that folder).
Status write_private_atomic_at(int dirfd, const std::string& name, std::string_view bytes);

// Several files of one open folder written the same way, at the cost of
// about one flush: every file is written and flushed before any is renamed,
// and the folder is flushed once, after the last rename. A failure renames
// nothing more and removes the temporaries left; files renamed before it
// stay, each whole.
struct AtomicFile {
    std::string name;
    std::string_view bytes;
};
Status write_private_atomic_all_at(int dirfd, std::span<const AtomicFile> files);

// Whether a name is a leftover of the writer: ".<target>.<16 hex>.tmp".
bool is_stale_temp_name(std::string_view name);

// Removes every leftover temporary in the folder whose name starts with
// `prefix` (when given). Failures are ignored.
// Answers whether any was removed.
bool sweep_stale_temps(const Dir& root, const fs::path& dir, std::optional<std::string_view> prefix);
bool sweep_stale_temps_at(int dirfd, std::optional<std::string_view> prefix);

}  // namespace zelk::inbox
