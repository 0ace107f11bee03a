// The release notes as the update dialog shows them: line ends unified,
// controls and bidirectional overrides removed, blank runs folded, and at
// most 1,500 characters.
#pragma once

#include <string>
#include <string_view>

namespace zelk::updater {

inline constexpr std::size_t kNotesLimit = 1500;

// `notes` is UTF-8; an invalid sequence counts as one U+FFFD.
std::string clean_release_notes(std::string_view notes);

}  // namespace zelk::updater
