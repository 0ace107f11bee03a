// window-state.json in the application's data folder: read once at start,
// written crash-safely (a private temporary file, flushed, renamed over the
// old one) by every save and at exit.
#pragma once

#include "base/result.hpp"
#include "state/app_state.hpp"
#include "state/saved_state.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace zelk {

inline constexpr const char* kWindowStateFile = "window-state.json";
// The largest window state file that is read.
inline constexpr std::size_t kWindowStateCap = 64 * 1024;

// Reads the file in `dir` without following a link at its name, refusing
// anything but a regular file of at most 64 KiB, and parses it strictly.
// None when it is missing, unreadable, too large or does not parse.
std::optional<SavedState> read_window_state(const std::filesystem::path& dir);

// The saved fields of the live window state.
SavedState saved_state_of(const WindowState& window);

// Writes `saved` as `dir`/window-state.json: the folder (and its missing
// parents) created with mode 0700, a new temporary file of a unique name
// and mode 0600 beside the target, written, flushed to disk and renamed over
// it, then the folder flushed. A failure leaves the old
// file as it was. Every writer goes through one lock, so two writes never
// interleave and the later copy of the state is the one that stays.
Status write_window_state_file(const std::filesystem::path& dir, const SavedState& saved);

// Writes the file from the current window state; nothing without a data
// folder, or once the exit write has been made. Failures are silent.
void write_window_state(AppState& state);
// The last write, at exit: later saves (a worker or a timer still running)
// write nothing.
void write_window_state_at_exit(AppState& state);

}  // namespace zelk
