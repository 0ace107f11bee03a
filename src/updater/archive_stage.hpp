// Unpacks a verified release archive (.tar.gz) from memory into an empty
// staging folder. Only directories and regular files under "zelkwork/" are
// taken; an absolute path, a ".." or "." component, a link, a device, a
// set-id or sticky bit, a repeated entry, or too many or too large entries
// refuse the whole archive. Files are written 0644/0755 at most and each is
// flushed to disk.
#pragma once

#include "updater/update_failure.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace zelk::updater {

struct ArchiveLimits {
    std::uint64_t max_entries = 20'000;
    std::uint64_t max_bytes = 1024ull * 1024 * 1024;  // unpacked, all files together
};

// On failure the staging folder may hold part of the tree; the caller
// removes it.
UpdateStatus unpack_release(std::span<const std::uint8_t> archive, const std::filesystem::path& staging,
                            const ArchiveLimits& limits = {});

// Flushes every folder of the tree to disk, deepest first, the top last.
UpdateStatus sync_tree(const std::filesystem::path& top);

}  // namespace zelk::updater
