// Where this program is installed, and whether an update may replace it in
// place: it runs as <root>/bin/zelk from a folder the user owns, marked by
// <root>/.zelkwork-root, whose parent the user may write, outside /usr.
#pragma once

#include <filesystem>
#include <optional>

namespace zelk::updater {

inline constexpr const char* kRootMarker = ".zelkwork-root";
inline constexpr const char* kArchiveTop = "zelkwork";

struct InstallRoot {
    std::filesystem::path root;     // <root>
    std::filesystem::path program;  // <root>/bin/zelk
};

// The running program's path (the target of /proc/self/exe when first
// asked).
std::optional<std::filesystem::path> running_program();

// The install folder `program` runs from when an update can replace it in
// place; none otherwise.
std::optional<InstallRoot> in_place_root(const std::filesystem::path& program);

}  // namespace zelk::updater
