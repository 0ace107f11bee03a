/*
 * Moves the window along an eased curve with main-loop timers. `animate_window_to` stores a
 * pending motion, `begin_pending_animation` takes it out and posts it to the main thread, and
 * `run_frame_animation` and `step` carry it to `finish_animation`. `layout_gen` ties these stages
 * together: each compares its own number with the current one, so a superseded motion stops moving
 * the window but still runs its settle callback. Callbacks are called after `window_mutex` is
 * released, because `settle_move` takes that lock itself.
 */
#include "state/frame_motion.hpp"

#include "platform/platform.hpp"
#include "state/geometry.hpp"
#include "state/window_native.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

using platform::Application;
using platform::Window;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The horizontal coordinates of the two control points; they must stay within 0..1 so that
// `curve_x` keeps rising and `eased` can search it.
constexpr double kX1 = 0.22, kX2 = 0.36;

double curve_x(double u) { return 3 * (1 - u) * (1 - u) * u * kX1 + 3 * (1 - u) * u * u * kX2 + u * u * u; }
// Both control points have y = 1, which is why no factor appears; the sum equals 1 - (1 - u)^3.
double curve_y(double u) { return 3 * (1 - u) * (1 - u) * u + 3 * (1 - u) * u * u + u * u * u; }

// One motion handed to the main thread.
struct Motion {
    std::shared_ptr<Window> window;
    Rect target;
    std::function<void()> on_done;
    std::function<void()> on_settle;
    std::uint64_t gen = 0;
    // False when the web view is made transparent for the motion; the end passes the opposite to
    // `restore_web_view`.
    bool keep_visible = true;
    Rect from;
    SteadyClock::time_point start{};
    // Counts the steps taken, for scheduling only; the position comes from the clock.
    int steps = 0;
};

bool current(AppState& state, std::uint64_t gen) {
    std::lock_guard lock(state.window_mutex);
    return state.window.layout_gen == gen;
}

// A motion that cannot run still settles, so no failure leaves `animating`
// set; its `on_done` is dropped.
void abandon(Motion& m) {
    m.on_done = nullptr;
    if (auto settle = std::move(m.on_settle)) settle();
}

void finish_animation(Application& app, AppState& state, const std::shared_ptr<Motion>& m) {
    bool still = false;
    {
        std::lock_guard lock(state.window_mutex);
        // Only this motion's own wait is cleared; a newer motion may already have stored its
        // generation here.
        if (state.window.awaiting_paint == m->gen) state.window.awaiting_paint.reset();
        still = state.window.layout_gen == m->gen;
    }
    if (still) {
        m->window->restore_web_view(!m->keep_visible);
        // The steps stop short of progress 1, so the exact target is set here.
        m->window->set_frame(m->target);
        if (auto done = std::move(m->on_done)) done();
    }
    // A superseded motion drops `on_done` unrun, and with it whatever it captured.
    m->on_done = nullptr;
    if (auto settle = std::move(m->on_settle)) settle();
    (void)app;
}

void step(Application& app, const std::shared_ptr<AppState>& state, const std::shared_ptr<Motion>& m) {
    // A stale motion goes to the end at once, where it settles without touching the window.
    if (!current(*state, m->gen)) return finish_animation(app, *state, m);
    SteadyClock::time_point now = app.clock().now();
    double p = std::chrono::duration<double>(now - m->start).count() /
               std::chrono::duration<double>(kMotionDuration).count();
    if (p >= 1) return finish_animation(app, *state, m);
    // At 70 ms, progress is 0.25 and the eased value about 0.76, so an x going from 100 to 300
    // stands near 252.
    double e = std::clamp(eased(p), 0.0, 1.0);
    const Rect& a = m->from;
    const Rect& b = m->target;
    m->window->set_frame(Rect{a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.w + (b.w - a.w) * e,
                              a.h + (b.h - a.h) * e});
    // The next step keeps the 16 ms cadence from the start, however long
    // this one took.
    ++m->steps;
    // If the first step runs at 20 ms, the next is due at 32 ms and the delay is 12 ms. A due time
    // already past gives 1 ms, so late steps catch up without lengthening the motion.
    auto due = m->start + kMotionStep * (m->steps + 1);
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - app.clock().now());
    delay = std::clamp(delay, std::chrono::milliseconds(1), kMotionStep);
    app.add_timer(delay, [&app, state, m] { step(app, state, m); });
}

// On the main thread: the motion starts from the window's present frame.
void run_frame_animation(Application& app, const std::shared_ptr<Motion>& m) {
    auto state = app.state<AppState>();
    if (!state) return;
    if (!current(*state, m->gen)) return abandon(*m);
    std::optional<Rect> from = m->window->frame();
    if (!m->keep_visible) m->window->set_web_view_opacity(0);
    // With no starting frame there is nothing to interpolate from, so the window goes straight to
    // the target.
    if (!from) return finish_animation(app, *state, m);
    m->from = *from;
    // The clock starts here and not when the motion was posted, so time spent waiting for the main
    // thread does not eat into it.
    m->start = app.clock().now();
    app.add_timer(kMotionStep, [&app, state, m] { step(app, state, m); });
}

}  // namespace

double eased(double p) {
    // `std::min` in this argument order hands a NaN through, and the negated test below catches it
    // together with zero and less. NaN gives 0; a negative value comes back unchanged, and `step`
    // clamps it.
    double q = std::min(p, 1.0);
    if (!(q > 0)) return std::isnan(q) ? 0 : q;
    if (q == 1) return 1;
    double lo = 0, hi = 1, u = 0.5;
    // The curve gives x and y for a parameter u, so u is found first by halving the interval. For
    // 0.25 the first try, u = 0.5, gives x = 0.3425, which is too far, and the upper bound drops
    // to 0.5.
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        double x = curve_x(u);
        if (std::fabs(x - q) < 1e-7) break;
        if (x < q)
            lo = u;
        else
            hi = u;
    }
    return curve_y(u);
}

platform::WebViewPin motion_pin(const Rect& from, const Rect& target, double radius) {
    platform::WebViewPin pin;
    // Differences of up to half a point do not count as shrinking. From 400 by 900 to 400 by 600
    // only the height is marked.
    pin.shrink_w = target.w < from.w - 0.5;
    pin.shrink_h = target.h < from.h - 0.5;
    pin.hide = false;
    pin.target_w = target.w;
    pin.target_h = target.h;
    pin.radius = radius;
    return pin;
}

void begin_pending_animation(Application& app, std::uint64_t gen, bool painted) {
    auto state = app.state<AppState>();
    if (!state) return;
    auto m = std::make_shared<Motion>();
    {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        PendingAnimation& p = w.pending_animation;
        // The pending motion must carry this number and the layout must still be at it; otherwise
        // a late paint report could start an outdated motion.
        if (p.state == PendingAnimation::State::None || p.gen != gen || gen != w.layout_gen) return;
        PendingAnimation::State was = p.state;
        m->target = p.target;
        m->on_done = std::move(p.on_done);
        m->on_settle = std::move(p.on_settle);
        m->gen = gen;
        // Only a plain `Pending` motion is hidden while unpainted; `PendingVisible` stays in view
        // whatever the page has reported.
        if (p.delayed && !painted && was == PendingAnimation::State::Pending) {
            w.awaiting_paint = gen;
            m->keep_visible = false;
        } else {
            m->keep_visible = was == PendingAnimation::State::PendingVisible || painted || !p.delayed;
        }
        // Emptying the slot under the same lock makes a second call for this generation return
        // above, so a motion starts at most once.
        p = PendingAnimation{};
    }
    m->window = app.window("main");
    if (!m->window) return abandon(*m);
    // The closure shares the motion, so `m` can still be settled if the post is refused.
    auto carry = m;
    if (!app.post_to_main([&app, carry] { run_frame_animation(app, carry); })) abandon(*m);
}

void settle_move(Application& app, std::uint64_t gen) {
    auto state = app.state<AppState>();
    if (!state) return;
    Layout layout;
    {
        std::lock_guard lock(state->window_mutex);
        // A newer motion owns `animating` and `anim_target` by now, so a late settle must not
        // clear them.
        if (state->window.layout_gen != gen) return;
        state->window.animating = false;
        state->window.anim_target.reset();
        layout = state->window.layout;
    }
    post_panel_style(app, layout);
}

void animate_window_to(Application& app, const std::shared_ptr<Window>& window, const Rect& target) {
    auto state = app.state<AppState>();
    if (!state || !window) return;
    std::uint64_t gen;
    bool reduce_motion;
    double radius;
    {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        // Raising the generation first stops an older motion at its next step, before this one
        // reads the frame.
        gen = ++w.layout_gen;
        w.animating = true;
        w.anim_target = target;
        w.pending_animation = PendingAnimation{};  // a pending motion is dropped unrun
        w.awaiting_paint.reset();
        reduce_motion = w.flags.reduce_motion;
        radius = corner_radius(w.layout, w.bar);
    }
    std::optional<Rect> cur = window->frame();
    if (!cur || reduce_motion || same_rect(*cur, target)) {
        auto state_ref = state;
        app.call_on_main([state_ref, window, gen] {
            // An older motion may have left the web view pinned or transparent, and its stale end
            // will not undo that.
            if (current(*state_ref, gen)) window->restore_web_view(false);
            return true;
        });
        window->set_frame(target);
        std::optional<Layout> layout;
        {
            std::lock_guard lock(state->window_mutex);
            // The lock was released meanwhile, so the flags are cleared only if no newer change
            // has claimed them.
            if (state->window.layout_gen == gen) {
                state->window.animating = false;
                state->window.anim_target.reset();
                layout = state->window.layout;
            }
        }
        if (layout) post_panel_style(app, *layout);
        return;
    }
    // A pure move needs no pin; the web view is pinned only when a side changes by half a point or
    // more.
    bool size_changes = !(std::fabs(cur->w - target.w) < 0.5 && std::fabs(cur->h - target.h) < 0.5);
    platform::WebViewPin pin = motion_pin(*cur, target, radius);
    {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        if (w.layout_gen != gen) return;
        PendingAnimation p;
        p.target = target;
        // This is what clears `animating` at the end, whether the motion runs through or is
        // abandoned.
        p.on_settle = [&app, gen] { settle_move(app, gen); };
        p.gen = gen;
        p.delayed = false;
        p.state = PendingAnimation::State::Pending;
        w.pending_animation = std::move(p);
    }
    auto state_ref = state;
    // The pin is requested before the motion is posted, so the web view is prepared by the time
    // the window starts to change size.
    app.call_on_main([state_ref, window, gen, size_changes, pin] {
        if (!current(*state_ref, gen)) return true;
        if (size_changes)
            window->prepare_web_view(pin);
        else
            window->restore_web_view(false);
        return true;
    });
    // The page keeps its layout in this kind of move, so there is no paint to wait for and the
    // view stays visible.
    begin_pending_animation(app, gen, true);
}

}  // namespace zelk
