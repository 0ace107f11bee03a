/*
 * Moves the shrunk window with the pointer while it is pressed, and resizes it when the strip
 * count changes. `start_bar_press` raises `layout_gen`, sets `bar_pressed` and arms a timer;
 * `tick` then re-arms itself until `release` decides between a click and a drag that `snap`
 * finishes. `window_mutex` is held just for short reads and writes, so each stage compares the
 * generation again before it acts. Each path that ends the follow clears `bar_pressed`, without
 * which no new press could start. The timers hold `Application` by reference, so it must outlive
 * them.
 */
#include "state/bar_press.hpp"

#include "platform/platform.hpp"
#include "state/frame_motion.hpp"
#include "state/layout.hpp"
#include "state/state_saver.hpp"
#include "state/window_native.hpp"
#include "state/window_ops.hpp"

#include <cmath>

namespace zelk {

using platform::Application;
using platform::Window;

namespace {

struct Point2 {
    double x = 0, y = 0;
};

// One followed press: what the press saw, and what the follow has seen and
// done since.
struct Follow {
    std::shared_ptr<AppState> state;
    std::shared_ptr<Window> window;
    // Pointer and frame at the press stay fixed; each new position is computed from them, so
    // rounding in single moves does not add up.
    Point2 press_mouse;
    Rect press_frame;
    std::uint64_t gen = 0;
    // The last position the system could report; `release` and `snap` judge by it, not by a fresh
    // reading.
    Point2 last_mouse;
    // The top-left corner last given to the window.
    Point2 last_applied;
    platform::Clock::time_point started{};
};

// Both parts matter: the layout may have changed, or another motion may have taken a newer
// generation while the panel stayed shrunk.
bool pressed_still_current(AppState& state, std::uint64_t gen) {
    std::lock_guard lock(state.window_mutex);
    return state.window.layout == Layout::Shrink && state.window.layout_gen == gen;
}

void end_press(AppState& state) {
    std::lock_guard lock(state.window_mutex);
    state.window.bar_pressed = false;
}

// The release after a drag: the bar goes to the nearest edge of the screen
// under the pointer.
void snap(Application& app, const std::shared_ptr<Follow>& f) {
    AppState& state = *f->state;
    auto window = main_window(app);
    if (!window) return end_press(state);
    std::optional<Rect> now = window->frame();
    // If the frame cannot be read, the last position applied with the size at the press stands in
    // for it.
    Rect rect = now ? *now : Rect{f->last_applied.x, f->last_applied.y, f->press_frame.w, f->press_frame.h};
    // The cached screen list is dropped first, so that the snap works with the present work areas.
    invalidate_screens(app);
    Screens screens = current_screens(app);
    std::optional<ScreenRef> screen;
    for (const auto& s : screens.list) {
        const Rect& w = s.work;
        // The far sides are excluded, so a pointer on the border between two adjoining work areas
        // belongs to just one of them.
        if (f->last_mouse.x >= w.x && f->last_mouse.x < w.x + w.w && f->last_mouse.y >= w.y &&
            f->last_mouse.y < w.y + w.h) {
            screen = s;
            break;
        }
    }
    // The pointer can be outside every work area, for example over a desktop panel; the window's
    // own rectangle then picks the screen.
    if (!screen) screen = pick_screen(rect, screens.list, screens.main);
    if (!screen) return end_press(state);
    StripState strip;
    {
        std::lock_guard lock(state.window_mutex);
        strip = state.window.strip_count;
    }
    Edge edge = nearest_edge(rect, screen->work);
    double along = along_fraction(edge, rect, screen->work, strip);
    Rect target = bar_rect(edge, screen->work, strip, along);
    bool moves = false;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        w.bar_pressed = false;
        // The lock was free since the follow last checked, so the spot is stored only if this
        // press still owns the layout. `bar_pressed` is cleared either way.
        if (w.layout == Layout::Shrink && w.layout_gen == f->gen) {
            w.bar = BarSpot{edge, along, *screen};
            moves = true;
        }
    }
    if (!moves) return;
    // This raises `layout_gen` itself, so `f->gen` is stale from here on and must not be tested
    // again.
    animate_window_to(app, window, target);
    app.emit("bar-edge", std::string("{\"edge\":\"") + edge_name(edge) + "\"}");
    apply_appearance(app, false, false);
    schedule_save(app);
}

void release(Application& app, const std::shared_ptr<Follow>& f) {
    double moved = std::hypot(f->last_mouse.x - f->press_mouse.x, f->last_mouse.y - f->press_mouse.y);
    // The distance is the straight line from the press to the last position, not the path
    // travelled. 3 across and 4 down gives exactly 5, which is already a drag.
    if (moved < kClickDistance) {
        if (pressed_still_current(*f->state, f->gen)) restore_from_shrink_layout(app, *f->state);
        return end_press(*f->state);
    }
    snap(app, f);
}

// One tick of the follow, on the main thread.
void tick(Application& app, const std::shared_ptr<Follow>& f) {
    AppState& state = *f->state;
    if (!pressed_still_current(state, f->gen)) return end_press(state);
    platform::MouseState m = app.mouse();
    // A pointer that can no longer be read ends the follow like a release at the last known
    // position.
    if (!m.known) return release(app, f);
    f->last_mouse = {m.x, m.y};
    // With a press at (100, 10) on a frame at (80, 0), a pointer at (130, 25) puts the window at
    // (110, 15).
    Point2 to{f->press_frame.x + (m.x - f->press_mouse.x), f->press_frame.y + (m.y - f->press_mouse.y)};
    if (std::fabs(to.x - f->last_applied.x) >= 0.5 || std::fabs(to.y - f->last_applied.y) >= 0.5) {
        bool applied = pressed_still_current(state, f->gen) &&
                       f->window->set_frame(Rect{to.x, to.y, f->press_frame.w, f->press_frame.h});
        // A superseded press or a refused move ends here, with neither click nor snap.
        if (!applied) return end_press(state);
        f->last_applied = to;
    }
    // The time limit ends a follow whose button release is never seen.
    if (!m.left_down || app.clock().now() - f->started > kLongestFollow) return release(app, f);
    app.add_timer(kFollowTick, [&app, f] { tick(app, f); });
}

}  // namespace

bool start_bar_press(Application& app, AppState& state) {
    auto window = main_window(app);
    if (!window) return false;
    std::uint64_t gen;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        if (w.layout != Layout::Shrink || w.bar_pressed) return false;
        // The new generation makes the steps and the settle of a running motion stale. A stale
        // `settle_move` leaves `animating` alone, so it has to be cleared here.
        gen = ++w.layout_gen;
        w.animating = false;
        w.bar_pressed = true;
        w.anim_target.reset();
        w.pending_animation = PendingAnimation{};
    }
    // A bar still sliding into place stops where it is.
    app.call_on_main([window] { return window->restore_web_view(false); });
    std::optional<Rect> frame = window->frame();
    platform::MouseState mouse = app.mouse();
    auto shared = app.state<AppState>();
    // The follow outlives this call and needs shared ownership, so the registered state must be
    // the very object passed in. On failure the press mark is taken back, but the generation stays
    // raised.
    if (!frame || !mouse.known || shared.get() != &state) {
        end_press(state);
        return false;
    }
    auto f = std::make_shared<Follow>();
    f->state = shared;
    f->window = window;
    f->press_mouse = {mouse.x, mouse.y};
    f->press_frame = *frame;
    f->gen = gen;
    f->last_mouse = f->press_mouse;
    f->last_applied = {frame->x, frame->y};
    f->started = app.clock().now();
    app.add_timer(kFollowTick, [&app, f] { tick(app, f); });
    return true;
}

bool resize_edge_strip(AppState& state, StripState strip, const Screens& screens, Window& window) {
    BarSpot spot;
    {
        std::lock_guard lock(state.window_mutex);
        const WindowState& w = state.window;
        // A count that differs from `strip` means a newer one was stored before this ran on the
        // main thread; that later step does the resize.
        if (w.layout != Layout::Shrink || w.bar_pressed || w.animating || w.strip_count != strip || !w.bar)
            return false;
        spot = *w.bar;
    }
    std::optional<ScreenRef> screen = find_saved_screen(spot.screen, screens.list);
    if (!screen) screen = screens.main;
    if (!screen) return false;
    // No generation change, no event and no save: the count is not saved.
    set_window_frame(window, bar_rect(spot.edge, screen->work, strip, spot.along));
    return true;
}

void strip_step(Application& app, StripState strip) {
    auto state = app.state<AppState>();
    if (!state) return;
    bool changed;
    Layout layout;
    {
        std::lock_guard lock(state->window_mutex);
        changed = state->window.strip_count != strip;
        // Stored in every layout, so that a bar placed later already has the right length.
        state->window.strip_count = strip;
        layout = state->window.layout;
    }
    if (!changed || layout != Layout::Shrink) return;
    auto window = main_window(app);
    if (!window) return;
    Screens screens = current_screens(app);
    auto resized = app.call_on_main([state, strip, screens, window] {
        return resize_edge_strip(*state, strip, screens, *window);
    });
    // No answer from the main thread counts as not resized, and the appearance is then left as it
    // is.
    if (resized.value_or(false)) apply_appearance(app, false, false);
}

}  // namespace zelk
