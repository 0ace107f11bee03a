// Moving the panel between its layouts: float, dock (a sidebar on one side
// of a screen) and shrink (a bar or the edge strip on one screen edge).
// Each change picks its target with the layout geometry, records where the
// panel was and goes, tells the page ("layout-changed") and hands the motion
// to the frame animation. Changes into shrink, from the menu and out of the
// bar wait for the page to report its paint (anim_ready) or 150 ms, so the
// new layout is drawn before the window moves. Every delayed step carries
// the layout generation it was made for and does nothing once it changed.
#pragma once

#include "state/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace zelk {

namespace platform { class Application; class Window; }

// How long a delayed motion waits for the page before it starts anyway.
inline constexpr std::chrono::milliseconds kPaintWait{150};
// How long Float pressed during a motion waits before it tries again.
inline constexpr std::chrono::milliseconds kRefloatDelay{490};

// The window's rectangle for planning: where a running motion ends, else
// the frame now; none when it cannot be read.
std::optional<Rect> current_frame(AppState& state, platform::Window& window);

// The one way a layout is asked for: the set_layout command and the menu's
// Dock Left and Dock Right.
LayoutChange switch_layout(platform::Application& app, AppState& state, Layout layout, SideChoice side,
                           bool from_menu);

// Stores the layout pair, applies the window's limits, style and glass,
// tells the page and starts the motion to `target`.
LayoutChange apply_layout(platform::Application& app, AppState& state,
                          const std::shared_ptr<platform::Window>& window, Layout previous, Layout layout,
                          const Rect& target, bool from_menu);

// Float pressed while floating: a resized window goes back to the standard
// size around its centre. No event.
LayoutChange apply_float_layout(platform::Application& app, AppState& state,
                                const std::shared_ptr<platform::Window>& window, Layout previous,
                                std::optional<Edge> bar_edge, bool retry);

// Leaves shrink for the layout before it, lined up with the bar. The
// layout after the call.
Layout restore_from_shrink_layout(platform::Application& app, AppState& state);

// The fallback start of a delayed motion of generation `gen`.
void start_animation_after_delay(platform::Application& app, std::uint64_t gen);

// The page has painted the layout of generation `gen`: a motion that
// started without it fades the web view in; one still waiting starts.
void report_paint(platform::Application& app, AppState& state, std::uint64_t gen);

}  // namespace zelk
