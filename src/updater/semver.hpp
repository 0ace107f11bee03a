// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) and their precedence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::updater {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
    std::string build;             // build metadata, ignored by precedence
};

// None unless the whole text is a semantic version (no leading zeros, no
// "v" prefix, no white space).
std::optional<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as a precedes, equals or follows b.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace zelk::updater
