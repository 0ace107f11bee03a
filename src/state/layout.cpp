/*
 * Turns a request for a layout into stored state and a window motion. switch_layout and
 * restore_from_shrink_layout plan a target rectangle and store the spot that goes with it, then
 * hand over to apply_layout, which raises layout_gen, announces the change and either sets the
 * frame at once or queues a motion. WindowState is shared and is touched under window_mutex in
 * short sections that end before the window is called, so a value read in one section may be
 * outdated in the next. Steps that run later compare their generation with layout_gen before they
 * act.
 */
#include "state/layout.hpp"

#include "platform/platform.hpp"
#include "state/frame_motion.hpp"
#include "state/geometry.hpp"
#include "state/screens.hpp"
#include "state/state_saver.hpp"
#include "state/window_native.hpp"
#include "state/window_ops.hpp"

#include <atomic>
#include <cmath>

namespace zelk {

using platform::Application;
using platform::Window;

namespace {

// Takes window_mutex itself, so it is called without the lock held. The answer holds only for that
// moment.
bool gen_is(AppState& state, std::uint64_t gen) {
    std::lock_guard lock(state.window_mutex);
    return state.window.layout_gen == gen;
}

// Reads shared state without locking; the caller holds window_mutex.
std::optional<Edge> bar_edge_of(const WindowState& w) {
    if (!w.bar) return std::nullopt;
    return w.bar->edge;
}

// Drops a half-tracked resize by hand, so that it is not carried over into a frame the program
// chose. The caller holds window_mutex.
void clear_resize_tracking(WindowState& w) {
    w.resize_baseline.reset();
    w.live_resize_at.reset();
    w.width_resized = false;
    w.height_resized = false;
}

// Frame, screen and last size change together under the caller's lock. The size is kept apart
// because restore_from_shrink_layout uses it to size the float window that grows out of the bar.
void store_float_frame(WindowState& w, const Rect& rect, const std::optional<ScreenRef>& screen) {
    w.float_frame = rect;
    w.float_screen = screen;
    w.last_float_size = std::make_pair(rect.w, rect.h);
    clear_resize_tracking(w);
}

// The sidebar on `screen`'s `side`, stored as the dock spot; a size the
// person gave the sidebar is forgotten.
Rect dock_on(AppState& state, const ScreenRef& screen, Side side) {
    // The geometry needs no state, so it is worked out before the lock is taken. The caller must
    // not hold window_mutex.
    Rect target = place_dock(screen.work, side);
    std::lock_guard lock(state.window_mutex);
    WindowState& w = state.window;
    w.dock = DockSpot{side, screen};
    w.dock_frame = target;
    w.dock_custom_width.reset();
    w.dock_custom_height.reset();
    clear_resize_tracking(w);
    w.dock_live_resize = false;
    return target;
}

Side chosen_side(SideChoice choice) { return choice == SideChoice::Left ? Side::Left : Side::Right; }

// Works on its own copy, so clearing `deferred` for the event leaves the caller's answer as it
// was.
void emit_layout_changed(Application& app, LayoutChange change) {
    change.deferred = false;
    app.emit("layout-changed", write_layout_change(change));
}

}  // namespace

std::optional<Rect> current_frame(AppState& state, Window& window) {
    {
        std::lock_guard lock(state.window_mutex);
        // During a motion the live frame is somewhere in between, so a plan made from it would
        // depend on timing; the target does not.
        if (state.window.animating && state.window.anim_target) return *state.window.anim_target;
    }
    return window.frame();
}

LayoutChange apply_float_layout(Application& app, AppState& state, const std::shared_ptr<Window>& window,
                                Layout previous, std::optional<Edge> bar_edge, bool retry) {
    // Returned on every path: float stays float, so the caller learns nothing new even when a
    // motion starts.
    LayoutChange answer{Layout::Float, previous, bar_edge, std::nullopt, false, std::nullopt};
    bool animating;
    {
        std::lock_guard lock(state.window_mutex);
        animating = state.window.animating;
    }
    if (animating) {
        if (retry) {
            // Once, a little later: the running motion has ended by then.
            app.add_timer(kRefloatDelay, [&app] {
                // State and window are fetched again rather than captured, and the layout is read
                // afresh, because all of them may have changed during the wait.
                auto s = app.state<AppState>();
                auto w = main_window(app);
                if (!s || !w) return;
                Layout layout, prev;
                std::optional<Edge> edge;
                {
                    std::lock_guard lock(s->window_mutex);
                    layout = s->window.layout;
                    prev = s->window.prev_layout;
                    edge = bar_edge_of(s->window);
                }
                // Passing false for `retry` ends the chain: if a motion is still running now, the
                // press is dropped instead of setting another timer.
                if (layout == Layout::Float) apply_float_layout(app, *s, w, prev, edge, false);
            });
        }
        return answer;
    }
    std::optional<Rect> frame = window->frame();
    if (!frame) return answer;
    Screens screens = current_screens(app);
    std::optional<ScreenRef> screen = pick_screen(*frame, screens.list, screens.main);
    // With no screen to go by, the frame serves as its own work area.
    Rect work = screen ? screen->work : *frame;
    // On a 1440 by 900 work area the standard size is 1040 by 680. A window of 1040.5 by 680 is
    // within 1 of it and stays put, with only its frame recorded; one of 1200 by 700 goes on to be
    // resized.
    if (is_standard_float_size(*frame, work)) {
        std::lock_guard lock(state.window_mutex);
        store_float_frame(state.window, *frame, screen);
        return answer;
    }
    Rect target = standard_float_frame(*frame, work);
    {
        std::lock_guard lock(state.window_mutex);
        // The destination is stored before the motion starts, so the saved float frame is never a
        // halfway one.
        store_float_frame(state.window, target, screen);
    }
    animate_window_to(app, window, target);
    schedule_save(app);
    return answer;
}

LayoutChange apply_layout(Application& app, AppState& state, const std::shared_ptr<Window>& window,
                          Layout previous, Layout layout, const Rect& target, bool from_menu) {
    {
        // The layout pair is stored before the calls below, which are given `app` and can look the
        // new layout up in the state.
        std::lock_guard lock(state.window_mutex);
        state.window.layout = layout;
        state.window.prev_layout = previous;
        clear_resize_tracking(state.window);
    }
    // Shrink's limits go on before the motion. Those of float and dock wait until the target is
    // reached, so that the window is not held to them while it is still on its way from another
    // size.
    if (layout == Layout::Shrink) set_size_limits(*window, Layout::Shrink);
    apply_appearance(app, false, false);
    if (layout != Layout::Float) post_panel_style(app, layout);

    LayoutChange announce{layout, previous, std::nullopt, std::nullopt, false, std::make_pair(target.w, target.h)};
    bool announced = false;

    std::uint64_t gen;
    bool reduce_motion;
    double radius;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        // Raising the generation cancels what earlier changes left behind: if this makes it 8, a
        // callback made for 7 fails its check. The waiting motion and the awaited paint of the
        // older change are cleared in the same locked section.
        gen = ++w.layout_gen;
        w.animating = true;
        w.anim_target = target;
        w.pending_animation = PendingAnimation{};
        w.awaiting_paint.reset();
        reduce_motion = w.flags.reduce_motion;
        // The radius for shrink depends on w.bar, so the caller must have stored the new bar spot
        // before this call.
        radius = corner_radius(layout, w.bar);
    }
    std::optional<Rect> frame = window->frame();
    // No motion when there is no start frame, when reduced motion is set, or when every coordinate
    // is already within 0.5 of the target.
    if (!frame || reduce_motion || same_rect(*frame, target)) {
        app.call_on_main([&state, window, gen] {
            if (gen_is(state, gen)) window->restore_web_view(false);
            return true;
        });
        set_window_frame(*window, target);
        if (layout != Layout::Shrink) set_size_limits(*window, layout);
        std::optional<Layout> now;
        {
            std::lock_guard lock(state.window_mutex);
            // The lock was free while the frame was set, so a newer change may own `animating` and
            // `anim_target` by now. They are cleared only for this generation; otherwise `now`
            // stays empty and no style is posted.
            if (state.window.layout_gen == gen) {
                state.window.animating = false;
                state.window.anim_target.reset();
                now = state.window.layout;
            }
        }
        if (now) post_panel_style(app, *now);
    } else {
        const bool delayed = from_menu || layout == Layout::Shrink;
        bool go = false;
        {
            std::lock_guard lock(state.window_mutex);
            WindowState& w = state.window;
            // Checked again because the lock was released to read the frame. If a newer change
            // came in, nothing is queued and only the closing event goes out.
            if (w.layout_gen == gen) {
                go = true;
                PendingAnimation p;
                p.target = target;
                if (layout != Layout::Shrink)
                    p.on_done = [window, layout] { set_size_limits(*window, layout); };
                // Carries the generation rather than any state, so settle_move can tell which
                // change it belongs to.
                p.on_settle = [&app, gen] { settle_move(app, gen); };
                p.gen = gen;
                p.delayed = delayed;
                // Into shrink the page stays visible however the motion starts.
                p.state = layout == Layout::Shrink ? PendingAnimation::State::PendingVisible
                                                   : PendingAnimation::State::Pending;
                w.pending_animation = std::move(p);
            }
        }
        if (go) {
            {
                std::lock_guard lock(state.window_mutex);
                announce.bar_edge = bar_edge_of(state.window);
            }
            announce.anim_gen = gen;
            announced = true;
            // Sent only after the pending motion is stored: the page may report its paint as soon
            // as it hears of the change, and report_paint must then find that motion.
            emit_layout_changed(app, announce);
            platform::WebViewPin pin = motion_pin(*frame, target, radius);
            app.call_on_main([&state, window, gen, layout, pin] {
                // Another change may have come between queuing this call and running it; the web
                // view is then left to that change.
                if (!gen_is(state, gen)) return true;
                if (layout == Layout::Shrink)
                    window->restore_web_view(false);
                else
                    window->prepare_web_view(pin);
                return true;
            });
            if (delayed)
                start_animation_after_delay(app, gen);
            else
                begin_pending_animation(app, gen, true);
        }
    }
    // Unlike the event, the answer marks a change into shrink as deferred and leaves out the
    // target size.
    LayoutChange answer{layout, previous, std::nullopt, std::nullopt, layout == Layout::Shrink, std::nullopt};
    {
        std::lock_guard lock(state.window_mutex);
        // Read again under the lock, as the motion may have moved on since it was queued.
        const PendingAnimation& p = state.window.pending_animation;
        if (p.state != PendingAnimation::State::None) answer.anim_gen = p.gen;
        answer.bar_edge = bar_edge_of(state.window);
    }
    // One event per call: either the early one with the motion, or this one.
    if (!announced) {
        announce.bar_edge = answer.bar_edge;
        announce.anim_gen = answer.anim_gen;
        emit_layout_changed(app, announce);
    }
    schedule_save(app);
    return answer;
}

LayoutChange switch_layout(Application& app, AppState& state, Layout layout, SideChoice side, bool from_menu) {
    // Comes before the first current_screens call so that the plan rests on the present screens.
    invalidate_screens(app);
    Layout current, previous;
    std::optional<Edge> bar_edge;
    std::optional<Side> stored_side;
    StripState strip;
    bool animating;
    bool dock_moves = false;
    {
        std::lock_guard lock(state.window_mutex);
        const WindowState& w = state.window;
        current = w.layout;
        previous = w.prev_layout;
        bar_edge = bar_edge_of(w);
        if (w.dock) stored_side = w.dock->side;
        strip = w.strip_count;
        animating = w.animating;
        if (side != SideChoice::Auto)
            dock_moves = !w.dock || w.dock->side != chosen_side(side) || w.animating;
    }
    LayoutChange unchanged{current, previous, bar_edge, std::nullopt, false, std::nullopt};
    auto window = main_window(app);
    if (!window) return unchanged;

    if (layout == current) {
        if (layout == Layout::Float) return apply_float_layout(app, state, window, previous, bar_edge, true);
        if (layout == Layout::Dock && dock_moves) {
            if (auto frame = current_frame(state, *window)) {
                Screens screens = current_screens(app);
                if (auto screen = pick_screen(*frame, screens.list, screens.main)) {
                    Rect target = dock_on(state, *screen, chosen_side(side));
                    animate_window_to(app, window, target);
                    schedule_save(app);
                }
            }
        }
        return unchanged;
    }

    Screens screens = current_screens(app);
    // Leaving float at rest records where the person last had the window. During a motion the
    // frame would be a halfway one, so the stored frame is kept.
    if (current == Layout::Float && !animating) {
        if (auto frame = window->frame()) {
            auto screen = pick_screen(*frame, screens.list, screens.main);
            std::lock_guard lock(state.window_mutex);
            state.window.float_frame = *frame;
            state.window.float_screen = screen;
        }
    }
    std::optional<Rect> planning = current_frame(state, *window);
    // Falls back from the planned frame to the main screen's work area, then to a 1040 by 680
    // rectangle at the origin, so there is always something to plan from.
    Rect plan = planning ? *planning : screens.main ? screens.main->work : Rect{0, 0, kStdFloatWidth, kStdFloatHeight};
    std::optional<ScreenRef> picked = pick_screen(plan, screens.list, screens.main);
    // If no screen matches, a nameless one is made whose work area is the plan itself.
    ScreenRef screen = picked ? *picked : ScreenRef{std::nullopt, plan};
    const Rect& work = screen.work;

    Rect target;
    switch (layout) {
        case Layout::Dock: {
            Side s = side == SideChoice::Auto ? auto_dock_side(plan, work, stored_side) : chosen_side(side);
            target = dock_on(state, screen, s);
            break;
        }
        case Layout::Shrink: {
            // For a 1040 by 680 window at 200, 40 on a 1440 by 900 work area, the gaps across are
            // 200 and 200 (0.5) and down 40 and 180 (about 0.18), so the top edge is nearest.
            Edge edge = shrink_edge(plan, work);
            double along = along_fraction(edge, plan, work, strip);
            {
                std::lock_guard lock(state.window_mutex);
                // Must be stored before apply_layout, which reads it for the corner radius and for
                // the edge it announces.
                state.window.bar = BarSpot{edge, along, screen};
            }
            target = bar_rect(edge, work, strip, along);
            break;
        }
        case Layout::Float: {
            target = standard_float_frame(plan, work);
            // The guard ends with this case's braces; apply_layout takes the same mutex.
            std::lock_guard lock(state.window_mutex);
            store_float_frame(state.window, target, screen);
            break;
        }
    }
    return apply_layout(app, state, window, current, layout, target, from_menu);
}

Layout restore_from_shrink_layout(Application& app, AppState& state) {
    auto window = main_window(app);
    if (!window) {
        std::lock_guard lock(state.window_mutex);
        return state.window.layout;
    }
    Screens screens = current_screens(app);
    // Read before the locked section below, because current_frame locks window_mutex itself.
    std::optional<Rect> frame = current_frame(state, *window);
    Layout next;
    std::optional<Edge> stored_edge;
    Side stored_side = Side::Right;
    std::optional<std::pair<double, double>> last_float_size;
    std::optional<double> custom_w, custom_h;
    StripState strip;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        // The check and the switch to `next` share one locked section, so a second call arriving
        // meanwhile sees that shrink is over and returns.
        if (w.layout != Layout::Shrink) return w.layout;
        // A previous layout of shrink would lead straight back into the bar, so float is used
        // instead.
        next = w.prev_layout == Layout::Shrink ? Layout::Float : w.prev_layout;
        w.layout = next;
        w.prev_layout = Layout::Shrink;
        stored_edge = bar_edge_of(w);
        if (w.dock) stored_side = w.dock->side;
        last_float_size = w.last_float_size;
        custom_w = w.dock_custom_width;
        custom_h = w.dock_custom_height;
        strip = w.strip_count;
    }
    Rect bar;
    std::optional<ScreenRef> picked;
    Edge edge;
    Rect main_work = screens.main ? screens.main->work : Rect{0, 0, kStdFloatWidth, kStdFloatHeight};
    if (frame) {
        bar = *frame;
        picked = pick_screen(bar, screens.list, screens.main);
        // The edge comes from where the bar is now, not from the stored spot.
        edge = nearest_edge(bar, picked ? picked->work : main_work);
    } else {
        // Without a frame, a bar in the middle of the main screen's bottom edge stands in for it,
        // and the stored edge is preferred over one worked out from that.
        bar = bar_rect(Edge::Bottom, main_work, strip, 0.5);
        picked = pick_screen(bar, screens.list, screens.main);
        edge = stored_edge ? *stored_edge : nearest_edge(bar, picked ? picked->work : main_work);
    }
    ScreenRef screen = picked ? *picked : ScreenRef{std::nullopt, main_work};
    const Rect& work = screen.work;
    Rect target;
    if (next == Layout::Dock) {
        Side side = restore_dock_side(bar, edge, work, stored_side);
        // One custom measure is enough to take this path; the other may be empty. The custom size
        // is kept here, whereas dock_on forgets it.
        target = custom_w || custom_h ? custom_dock_rect(work, side, custom_w, custom_h) : place_dock(work, side);
        std::lock_guard lock(state.window_mutex);
        state.window.dock = DockSpot{side, screen};
        state.window.dock_frame = target;
        state.window.dock_live_resize = false;
    } else {
        target = restore_float_rect(bar, edge, work, last_float_size);
        std::lock_guard lock(state.window_mutex);
        state.window.float_frame = target;
        state.window.float_screen = screen;
    }
    // Passing true for `from_menu` makes the motion wait for the page's paint, which growing out
    // of the bar needs though `next` is not shrink.
    apply_layout(app, state, window, Layout::Shrink, next, target, true);
    return next;
}

void start_animation_after_delay(Application& app, std::uint64_t gen) {
    // Captures `app` by reference, so it must outlive the timer. The generation lets a late timer
    // be ignored after another change.
    app.add_timer(kPaintWait, [&app, gen] { begin_pending_animation(app, gen, false); });
}

void report_paint(Application& app, AppState& state, std::uint64_t gen) {
    bool fade = false;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        // An empty awaiting_paint equals no generation, so a report for a motion that did not
        // start early skips the fade. Clearing it keeps a repeated report from fading twice.
        if (w.awaiting_paint == gen && w.layout_gen == gen) {
            w.awaiting_paint.reset();
            fade = true;
        }
    }
    if (fade) {
        if (auto window = main_window(app)) {
            app.call_on_main([&state, window, gen] {
                if (gen_is(state, gen)) window->fade_in_web_view();
                return true;
            });
        }
    }
    // Called whether or not there was a fade, for the motion that is still waiting for this
    // report.
    begin_pending_animation(app, gen, true);
}

}  // namespace zelk
