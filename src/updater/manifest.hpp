// The update manifest: one JSON object with "version" (a semantic version),
// "notes" (optional text), "pub_date" and "platforms", which maps a platform
// key ("linux-x86_64") to {"url", "signature"}; the signature is the Base64
// of a minisign signature file over the archive. The text is read strictly:
// at most 256 KiB, no byte-order mark, nesting at most 128 levels deep, and
// nothing after the value but white space.
#pragma once

#include "updater/semver.hpp"
#include "updater/update_failure.hpp"

#include <string>
#include <string_view>

namespace zelk::updater {

inline constexpr std::uint64_t kManifestCap = 256 * 1024;

struct Manifest {
    std::string version_text;
    SemVer version;
    std::string notes;  // as given, empty when none
    std::string pub_date;
    std::string url;
    std::string signature;
};

// Read failures for anything that is not such a manifest, or that lacks the
// platform.
UpdateResult<Manifest> parse_manifest(std::string_view body, std::string_view platform_key);

}  // namespace zelk::updater
