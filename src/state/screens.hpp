// The screens: the monitor list with its short-lived cache, and the rules
// that find the screen of a rectangle or of a saved screen.
#pragma once

#include "state/app_state.hpp"
#include "state/geometry.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace zelk {

namespace platform { class Application; }

struct Screens {
    std::vector<ScreenRef> list;
    std::optional<ScreenRef> main;
};

// How long a fetched screen list is served from the cache.
inline constexpr std::chrono::milliseconds kScreenCacheAge{1500};

// A monitor as a screen: its name (none when empty) and work area.
ScreenRef screen_from_monitor(const platform::Monitor& monitor);

// Every monitor in the shell's order, and the main one (the primary monitor,
// else the first). Served from the cache while it is younger than 1.5 s.
Screens current_screens(platform::Application& app);
Screens current_screens_at(platform::Application& app, std::chrono::steady_clock::time_point now);
// Forgets the cache: the next call asks the shell again.
void invalidate_screens(platform::Application& app);

// The first screen whose work area holds the rectangle's centre (closed on
// the left and top, open on the right and bottom), else the one it overlaps
// most (a later screen wins a tie), else the fallback.
std::optional<ScreenRef> pick_screen(const Rect& rect, const std::vector<ScreenRef>& screens,
                                     const std::optional<ScreenRef>& fallback);


}  // namespace zelk
