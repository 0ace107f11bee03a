// The shrunk panel under the mouse, and the edge strip's length.
//
// A press on the bar (or the strip) is followed every 16 ms on the main
// loop until the button is let go: the window moves with the pointer, and
// at the release a press that moved less than 5 points is a click (the
// panel comes back out of the bar) while a drag snaps the bar to the
// nearest edge of the screen under the pointer. Each press takes its own
// layout generation; any other change or move ends the follow at its next
// tick without a click or a snap.
//
// The strip step runs with every snapshot the store watcher builds: the
// strip shows one square per active inbox, so a change of that number
// resizes the shrunk window at once.
#pragma once

#include "state/geometry.hpp"
#include "state/screens.hpp"

#include <chrono>
#include <memory>

namespace zelk {

namespace platform { class Application; class Window; }

inline constexpr std::chrono::milliseconds kFollowTick{16};
inline constexpr std::chrono::seconds kLongestFollow{120};
inline constexpr double kClickDistance = 5;

// The work of the bar_press command: true when the press is being followed.
bool start_bar_press(platform::Application& app, AppState& state);

// The strip state for the present snapshot: the number of active (not
// parked) inboxes, or none for the plain bar. Any thread; waits at most 3 s
// for the main thread's resize.
void strip_step(platform::Application& app, StripState strip);

// On the main thread: sets the shrunk window to the bar rectangle of
// `strip` at its stored spot. False when the panel is not shrunk, is being
// pressed or moved, when a newer strip state has come, or no spot is known.
bool resize_edge_strip(AppState& state, StripState strip, const Screens& screens, platform::Window& window);

}  // namespace zelk
