// Window motions the program makes itself: a layout change, a re-dock after
// a drag, a bar snapping to an edge. Each is 0.28 s along a strong ease-out
// curve, stepped every 16 ms by a main-loop timer (X11 has no window
// animator). Around it the web view is pinned, hidden and faded, and every
// step is tied to the layout generation: a newer change supersedes an older
// one, whose end then only settles.
#pragma once

#include "state/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace zelk {

namespace platform { class Application; class Window; }

inline constexpr std::chrono::milliseconds kMotionDuration{280};
inline constexpr std::chrono::milliseconds kMotionStep{16};

// The eased value of progress p (0..1) on the cubic Bezier curve with
// control points (0.22, 1) and (0.36, 1): 0 at 0, about 0.40 at 0.1, 0.76
// at 0.25, 0.96 at 0.5, 1 from 1 on.
double eased(double p);

// How the web view is pinned for a motion from `from` to `target`: kept at
// its size along an axis that shrinks, at the target size along one that
// grows; visible, with the content corners of `radius`.
platform::WebViewPin motion_pin(const Rect& from, const Rect& target, double radius);

// Starts the pending motion of generation `gen` when it is still the
// pending one and current. `painted`: the page has drawn the new layout
// (else a delayed motion hides the web view until it reports its paint).
void begin_pending_animation(platform::Application& app, std::uint64_t gen, bool painted);

// Moves the window to `target` without a layout change: instantly under
// Reduce motion, when the frame is unknown or already there; else as a
// motion whose end clears `animating`.
void animate_window_to(platform::Application& app, const std::shared_ptr<platform::Window>& window,
                       const Rect& target);

// The end of a motion of generation `gen`: when it is still current,
// `animating` and `anim_target` are cleared and the panel style is applied
// again for the current layout.
void settle_move(platform::Application& app, std::uint64_t gen);

}  // namespace zelk
