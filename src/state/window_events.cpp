/*
 * Keeps the stored frames in step with the real window and puts a dragged docked panel back at a
 * screen side. A move of the floating panel is stored and a save requested at once. A docked one
 * is tracked first; then the state worker, or a polling timer without one, waits for the mouse
 * button and calls `settle_dock_drag`, which reads the frame until it rests and lets
 * `conclude_settle` pick the side. `WindowState` is shared under `window_mutex`, which is released
 * before a window is animated or a save requested.
 */
#include "state/window_events.hpp"

#include "platform/platform.hpp"
#include "state/frame_motion.hpp"
#include "state/geometry.hpp"
#include "state/screens.hpp"
#include "state/state_saver.hpp"
#include "state/window_native.hpp"
#include "state/window_ops.hpp"

#include <cmath>

namespace zelk {

using platform::Application;
using platform::WindowEvent;
using SteadyClock = std::chrono::steady_clock;

namespace {

bool finite(double v) { return std::isfinite(v); }

// Forgets the gesture but not the sizes it produced, so the next live resize starts from a fresh
// baseline.
void end_gesture(WindowState& w) {
    w.resize_baseline.reset();
    w.live_resize_at.reset();
    w.width_resized = false;
    w.height_resized = false;
}

// `current` must be the frame from before the resize, since later sizes are measured against it.
void start_gesture(WindowState& w, const Rect& current, SteadyClock::time_point now) {
    w.resize_baseline = current;
    w.width_resized = false;
    w.height_resized = false;
    w.live_resize_at = now;
}

// A work area 1000 high gives 968; one lower than 32 gives 0.
double standard_dock_height(double work_height) { return std::max(work_height - 32, 0.0); }

std::shared_ptr<AppState> app_state(Application& app) { return app.state<AppState>(); }

// Moved or Resized of window "main" (main thread).
void window_moved(Application& app) {
    auto state = app_state(app);
    if (!state) return;
    Layout layout;
    {
        std::lock_guard lock(state->window_mutex);
        // Frames seen while the panel is animated or the bar is pressed are not recorded.
        if (state->window.animating || state->window.bar_pressed) return;
        layout = state->window.layout;
    }
    if (layout == Layout::Shrink) return;
    auto window = main_window(app);
    std::optional<Rect> frame;
    bool live = false;
    if (window) {
        live = window->in_live_resize();
        frame = window->frame();
    }
    if (frame) {
        // Done before taking `window_mutex`, as it may lock the screen cache and ask the
        // application for its monitors.
        Screens screens = current_screens(app);
        std::optional<ScreenRef> screen = pick_screen(*frame, screens.list, screens.main);
        SteadyClock::time_point now = app.clock().now();
        if (layout == Layout::Float) {
            {
                std::lock_guard lock(state->window_mutex);
                WindowState& w = state->window;
                if (w.float_frame) {
                    // Must run before `float_frame` is overwritten below, because the old frame
                    // becomes the baseline.
                    if (auto baseline = track_resize_gesture(w, live, *w.float_frame, now)) {
                        auto fallback = w.last_float_size.value_or(std::make_pair(baseline->w, baseline->h));
                        // Once set, a flag stays for the whole gesture, so dragging an edge back
                        // to its start still counts. From 1040 by 680 with no earlier size, a
                        // frame of 1200 by 680.4 stores 1200 by 680: the height moved by less than
                        // a point and keeps the fallback.
                        w.width_resized = w.width_resized || std::fabs(frame->w - baseline->w) > 1;
                        w.height_resized = w.height_resized || std::fabs(frame->h - baseline->h) > 1;
                        w.last_float_size = std::make_pair(
                            w.width_resized && finite(frame->w) ? frame->w : fallback.first,
                            w.height_resized && finite(frame->h) ? frame->h : fallback.second);
                    }
                }
                w.float_frame = *frame;
                w.float_screen = screen;
            }
            schedule_save(app);
            return;
        }
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        // Stays set until `conclude_settle` clears it, so a resize is remembered even if the last
        // events are no longer live.
        w.dock_live_resize = w.dock_live_resize || live;
        track_dock_frame(w, *frame, w.dock_live_resize, now, screen ? screen->work.h : 0);
    } else if (layout == Layout::Float) {
        // Without a frame a floating panel has nothing to store; a docked one goes on, as the
        // settle reads the frame itself.
        return;
    }
    // A docked panel settles once the person has let go.
    if (send_to_state_worker(app, SaverMessage{SaverMessage::Kind::Moved})) return;
    std::uint64_t gen;
    {
        std::lock_guard lock(state->window_mutex);
        // The new number makes timers from earlier moves give up in `fallback_poll`.
        gen = ++state->window.dock_drag_gen;
    }
    settle_dock_drag_later(app, gen);
}

// The end of a settle, once the frame has stopped changing (main thread).
void conclude_settle(Application& app, const Rect& f, std::optional<Point> pointer) {
    auto state = app_state(app);
    if (!state) return;
    bool live;
    std::optional<Rect> dock_frame;
    std::optional<Side> stored_side;
    {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        live = w.dock_live_resize;
        // Cleared before the early return, or the flag would leak into the next drag.
        w.dock_live_resize = false;
        if (w.layout != Layout::Dock || w.animating) return;
        dock_frame = w.dock_frame;
        if (w.dock) stored_side = w.dock->side;
    }
    // The side and screen are chosen from a fresh monitor list, not from a copy up to 1.5 s old.
    invalidate_screens(app);
    if (dock_frame) {
        if (same_rect(f, *dock_frame)) return;
        // A size changed by half a point or more means a resize, not a drag: it is recorded and
        // the panel is not docked anew. The negated form sends a NaN size this way too.
        if (!(std::fabs(f.w - dock_frame->w) < 0.5 && std::fabs(f.h - dock_frame->h) < 0.5)) {
            Screens screens = current_screens(app);
            auto screen = pick_screen(f, screens.list, screens.main);
            std::lock_guard lock(state->window_mutex);
            track_dock_frame(state->window, f, live, app.clock().now(), screen ? screen->work.h : 0);
            return;
        }
    }
    Screens screens = current_screens(app);
    // With an unknown pointer, the centre of the panel stands in for it.
    Point p = pointer.value_or(Point{f.x + f.w / 2, f.y + f.h / 2});
    std::optional<ScreenRef> screen;
    for (const auto& s : screens.list)
        if (s.work.x <= p.x && p.x < s.work.x + s.work.w && s.work.y <= p.y && p.y < s.work.y + s.work.h) {
            screen = s;
            break;
        }
    // The pointer may lie outside each work area, for instance over a system bar; then the frame
    // decides.
    if (!screen) screen = pick_screen(f, screens.list, screens.main);
    if (!screen) return;  // no screen known: the panel stays where it is
    auto outcome = dock_drag_outcome(f, p, screen->work, stored_side);
    {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        // No outcome means the panel was tiled: its frame is accepted as it is, and the stored
        // side and screen stay.
        if (!outcome) {
            w.dock_frame = f;
            end_gesture(w);
            return;
        }
        w.dock = DockSpot{outcome->side, *screen};
        w.dock_frame = outcome->frame;
        // The new frame has the standard height, so a custom one must not outlive it.
        if (live) w.dock_custom_height.reset();
        end_gesture(w);
    }
    if (auto window = main_window(app)) animate_window_to(app, window, outcome->frame);
    schedule_save(app);
}

// One poll of the settle: the frame is read again until two reads agree
// within half a point, or the twelfth read (main thread).
void settle_poll(Application& app, int reads, Rect prev, std::optional<Point> pointer) {
    auto window = main_window(app);
    if (!window) return;
    std::optional<Rect> f = window->frame();
    if (!f) return;
    // Each read is compared with the one before, not with the first, and the cap on reads ends the
    // wait for a frame that keeps changing.
    if (same_rect(*f, prev) || reads >= kSettlePolls) return conclude_settle(app, *f, pointer);
    // The timer holds `app` by reference, so the application must outlive it.
    app.add_timer(kSettlePoll, [&app, reads, f = *f, pointer] { settle_poll(app, reads + 1, f, pointer); });
}

// Takes the worker's part when there is none: waits while the left button is held, up to the drag
// limit, then settles. An unknown mouse counts as released.
void fallback_poll(Application& app, std::uint64_t gen, SteadyClock::time_point start) {
    auto state = app_state(app);
    if (!state) return;
    {
        std::lock_guard lock(state->window_mutex);
        if (state->window.dock_drag_gen != gen) return;
    }
    if (!main_window(app)) return;
    platform::MouseState mouse = app.mouse();
    if (mouse.known && mouse.left_down && app.clock().now() - start <= kDragLimit) {
        app.add_timer(kFallbackSettlePoll, [&app, gen, start] { fallback_poll(app, gen, start); });
        return;
    }
    std::optional<Point> pointer;
    if (mouse.known) pointer = Point{mouse.x, mouse.y};
    settle_dock_drag(app, pointer);
}

}  // namespace

// Live events within the gap extend the gesture; a live event after the gap starts a new one from
// `current`. An event that is not live keeps the baseline while the gap lasts, so the last frames
// of a resize still count, and ends the gesture afterwards. The caller passes the frame stored
// before the event and holds the lock on `w`.
std::optional<Rect> track_resize_gesture(WindowState& w, bool live, const Rect& current,
                                         SteadyClock::time_point now) {
    if (w.resize_baseline && w.live_resize_at) {
        bool recent = now < *w.live_resize_at + kGestureGap;
        if (live && recent)
            w.live_resize_at = now;
        else if (live)
            start_gesture(w, current, now);
        else if (!recent)
            end_gesture(w);
    } else if (live) {
        start_gesture(w, current, now);
    } else {
        end_gesture(w);
    }
    return w.resize_baseline;
}

void track_dock_frame(WindowState& w, const Rect& frame, bool live, SteadyClock::time_point now,
                      double work_height) {
    if (!w.dock_frame) return;
    Rect old = *w.dock_frame;
    auto baseline = track_resize_gesture(w, live, old, now);
    // Only a changed size is stored. A mere move must leave the old position in place:
    // `conclude_settle` compares with it, and would take an updated frame for one that never moved
    // and not dock the panel.
    if (std::fabs(frame.w - old.w) > 1 || std::fabs(frame.h - old.h) > 1) w.dock_frame = frame;
    // Outside a gesture a new size is followed but does not become a custom one.
    if (!baseline) return;
    w.width_resized = w.width_resized || std::fabs(frame.w - baseline->w) > 1;
    w.height_resized = w.height_resized || std::fabs(frame.h - baseline->h) > 1;
    if (w.width_resized) {
        if (finite(frame.w) && std::fabs(frame.w - kDockWidth) > 1)
            w.dock_custom_width = frame.w;
        else
            w.dock_custom_width.reset();
    }
    if (w.height_resized) {
        // With a work area 1000 high, 900 is kept as custom, while 968.5 is within a point of the
        // standard 968 and clears the custom height.
        if (finite(frame.h) && std::fabs(frame.h - standard_dock_height(work_height)) > 1)
            w.dock_custom_height = frame.h;
        else
            w.dock_custom_height.reset();
    }
}

// Tells whether the frame fills the work area, a half or a quarter of it, trying several gap
// widths. On a 1600 by 1000 area at the origin, the frame (804, 8) sized 788 by 984 matches the
// right half with a gap of 8: the width is 800 - 1.5 * 8, the height 1000 - 2 * 8, and x is within
// 10 of 808.
bool is_tiled(const Rect& f, const Rect& work) {
    // Every comparison with NaN is false, and an empty work area has no halves, so both end here.
    if (!(finite(f.x) && finite(f.y) && finite(f.w) && finite(f.h) && finite(work.x) && finite(work.y) &&
          finite(work.w) && finite(work.h) && work.h > 0 && work.w > 0))
        return false;
    // `k` is the number of gaps taken off a length: two for a full one, one and a half for a half,
    // which shares the middle gap with its neighbour. A length without gaps passes for any `m`.
    auto fits = [](double value, double full, double k, double m) {
        return std::fabs(value - (full - k * m)) <= m + 2 || std::fabs(value - full) <= 2;
    };
    auto at = [](double value, double origin, double m) {
        return std::fabs(value - (origin + m)) <= m + 2 || std::fabs(value - origin) <= 2;
    };
    for (double m : {0.0, 4.0, 6.0, 8.0, 10.0, 12.0})
        for (int half_w = 0; half_w < 2; ++half_w)
            for (int half_h = 0; half_h < 2; ++half_h) {
                // Filling the area both ways counts only without a gap; with one, at least one
                // direction must be a half.
                if (m > 0 && !half_w && !half_h) continue;
                double wi = half_w ? work.w / 2 : work.w, hj = half_h ? work.h / 2 : work.h;
                if (!fits(f.w, wi, half_w ? 1.5 : 2, m) || !fits(f.h, hj, half_h ? 1.5 : 2, m)) continue;
                // A half may start at the near edge or at the middle, a full length only at the
                // near edge.
                bool x_fits = at(f.x, work.x, m) || (half_w && at(f.x, work.x + work.w / 2, m));
                bool y_fits = at(f.y, work.y, m) || (half_h && at(f.y, work.y + work.h / 2, m));
                if (x_fits && y_fits) return true;
            }
    return false;
}

std::optional<Redock> dock_drag_outcome(const Rect& f, const Point& p, const Rect& work,
                                        std::optional<Side> stored_side) {
    if (is_tiled(f, work)) return std::nullopt;
    // Without a stored side, the half that holds the panel's centre decides.
    Side side = stored_side.value_or(f.x + f.w / 2 >= work.x + work.w / 2 ? Side::Right : Side::Left);
    // The side changes only when the pointer reaches the far third. On an area from 0 to 1500, a
    // left panel moves right beyond 1000 and a right one moves left below 500; in between each
    // keeps its side.
    if (side == Side::Left && p.x > work.x + work.w - work.w / 3)
        side = Side::Right;
    else if (side == Side::Right && p.x < work.x + work.w / 3)
        side = Side::Left;
    // The panel keeps its width as far as the area allows; a width that is zero, negative or not
    // finite gives the default.
    double width = finite(f.w) && f.w > 0 ? std::min(f.w, std::max(work.w - 32, 0.0)) : kDockWidth;
    double height = std::max(work.h - 32, 0.0);
    double x = side == Side::Left ? work.x + kScreenMargin : work.x + work.w - kScreenMargin - width;
    return Redock{side, Rect{x, work.y + kScreenMargin, width, height}};
}

// May be called from the worker thread, so the window is only touched in the posted call. The
// layout can change meanwhile, which is why `conclude_settle` tests it again.
void settle_dock_drag(Application& app, std::optional<Point> pointer) {
    auto state = app_state(app);
    if (!state) return;
    {
        std::lock_guard lock(state->window_mutex);
        if (state->window.layout != Layout::Dock || state->window.animating) return;
    }
    // The polls run as main-loop timers, never as sleeps.
    app.post_to_main([&app, pointer] {
        auto window = main_window(app);
        if (!window) return;
        std::optional<Rect> prev = window->frame();
        if (!prev) return;
        // The read just made counts as the first.
        app.add_timer(kSettlePoll, [&app, prev = *prev, pointer] { settle_poll(app, 1, prev, pointer); });
    });
}

void settle_dock_drag_later(Application& app, std::uint64_t gen) {
    // The start is taken when the timer fires, so the drag limit does not include this delay.
    app.add_timer(kFallbackSettleDelay, [&app, gen] { fallback_poll(app, gen, app.clock().now()); });
}

void handle_window_event(Application& app, const WindowEvent& event) {
    switch (event.kind) {
        case WindowEvent::Kind::CloseRequested:
            // Applies to any window's close request, whereas the cases below act on "main" alone.
            hide_panel(app, false);
            return;
        case WindowEvent::Kind::Moved:
        case WindowEvent::Kind::Resized:
            if (event.label == "main") window_moved(app);
            return;
        case WindowEvent::Kind::ScaleFactorChanged:
            // A new scale can change the work areas, so the cached ones are dropped.
            if (event.label == "main") invalidate_screens(app);
            return;
        case WindowEvent::Kind::ThemeChanged:
            if (event.label == "main") apply_appearance(app, false, false);
            return;
        default:
            return;
    }
}

}  // namespace zelk
