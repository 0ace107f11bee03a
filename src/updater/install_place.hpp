// Where this program is installed, and whether an update may replace it in
// place: it runs as <root>/bin/zelk from a folder the user owns, marked by
// <root>/.zelkwork-root, whose parent the user may write, outside the
// system's folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelk::updater {

inline constexpr const char* kRootMarker = ".zelkwork-root";
inline constexpr const char* kArchiveTop = "zelkwork";

struct InstallRoot {
    std::filesystem::path root;     // <root>
    std::filesystem::path program;  // <root>/bin/zelk
};

// Why an update cannot replace the running program in place.
enum class NotInPlace {
    NotInstalled,  // not an install folder (a build folder, a copy elsewhere)
    SystemFolder,  // an install under /usr, which the system's tools own
    NotYours,      // an install folder of another user, or in a folder the user may not write
};

struct PlaceCheck {
    std::optional<InstallRoot> place;  // set when an update can replace it
    NotInPlace why = NotInPlace::NotInstalled;
    std::filesystem::path folder;  // the install folder, else the program's folder
};

// The running program's path (the target of /proc/self/exe when first
// asked).
std::optional<std::filesystem::path> running_program();

// Whether an update can replace `program` in place, and why not.
PlaceCheck check_place(const std::filesystem::path& program);

// The install folder `program` runs from when an update can replace it in
// place; none otherwise.
std::optional<InstallRoot> in_place_root(const std::filesystem::path& program);

// What the person is told when an update cannot be installed where this
// program runs: why, and what to do instead.
std::string not_in_place_message(const PlaceCheck& check);

}  // namespace zelk::updater
