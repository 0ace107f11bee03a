// What the person does to the panel with the mouse: moves and resizes
// become the float frame, the size of the floating panel and of the
// sidebar; a dragged sidebar is settled once the person lets go (left where
// a window manager tiled it, or docked again on the side the pointer chose).
// Also the close button, scale changes and theme changes.
#pragma once

#include "state/app_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

namespace zelk {

namespace platform { class Application; struct WindowEvent; }

struct Point {
    double x = 0, y = 0;
};

inline constexpr std::chrono::milliseconds kGestureGap{400};
inline constexpr std::chrono::milliseconds kSettlePoll{80};
inline constexpr int kSettlePolls = 12;
inline constexpr std::chrono::milliseconds kFallbackSettleDelay{250};
inline constexpr std::chrono::milliseconds kFallbackSettlePoll{120};

// The window-event handler of window "main" (main thread).
void handle_window_event(platform::Application& app, const platform::WindowEvent& event);

// Follows the resize gesture in `w` for one window event: a live event
// after a pause of 0.4 s or more starts a new gesture from `current`, a
// non-live one after such a pause ends it. The gesture's baseline, or none.
std::optional<Rect> track_resize_gesture(WindowState& w, bool live, const Rect& current,
                                         std::chrono::steady_clock::time_point now);
// The docked panel's frame and custom size after one window event; nothing
// when no dock frame is known.
void track_dock_frame(WindowState& w, const Rect& frame, bool live, std::chrono::steady_clock::time_point now,
                      double work_height);

// A frame that fills the work area, a half or a quarter of it, with one of
// the usual window-manager margins (0, 4, 6, 8, 10 or 12 points).
bool is_tiled(const Rect& frame, const Rect& work);
// Where a dragged sidebar goes once let go at `pointer` on `work`: none
// when it was tiled (it stays), else the side and frame to dock it to. The
// side changes only when the pointer is in the far third of the screen.
struct Redock {
    Side side = Side::Right;
    Rect frame;
};
std::optional<Redock> dock_drag_outcome(const Rect& frame, const Point& pointer, const Rect& work,
                                        std::optional<Side> stored_side);

// Settles a drag of the docked panel: waits on the main thread (80 ms
// polls, at most 12) for the frame to stop changing, then keeps a resize,
// keeps a tiled frame, or docks the panel again. Any thread.
void settle_dock_drag(platform::Application& app, std::optional<Point> pointer);
// Without a state worker: waits 250 ms and then while the left button is
// held (120 ms polls, at most 120 s), then settles; gives up when a newer
// drag of generation other than `gen` began.
void settle_dock_drag_later(platform::Application& app, std::uint64_t gen);

}  // namespace zelk
