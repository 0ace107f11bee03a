/*
 * Lists the monitors as screens and finds the screen a rectangle belongs to. The list is cached in
 * the application state under `screen_mutex`, which is released while the application is asked for
 * its monitors. Without a state the list is fetched on each call.
 */
#include "state/screens.hpp"

#include "platform/platform.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

using platform::Application;

ScreenRef screen_from_monitor(const platform::Monitor& m) {
    ScreenRef s;
    if (!m.name.empty()) s.name = m.name;
    s.work = m.work;
    return s;
}

namespace {
Screens fetch(Application& app) {
    Screens out;
    const ScreenRef* primary = nullptr;
    std::vector<platform::Monitor> monitors = app.monitors();
    out.list.reserve(monitors.size());
    for (const auto& m : monitors) out.list.push_back(screen_from_monitor(m));
    for (std::size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) {
            // Index i means the same monitor in both lists, and the pointer stays valid because
            // `out.list` no longer grows.
            primary = &out.list[i];
            break;
        }
    if (primary)
        out.main = *primary;
    else if (!out.list.empty())
        out.main = out.list.front();
    return out;
}
}  // namespace

Screens current_screens_at(Application& app, std::chrono::steady_clock::time_point now) {
    auto state = app.state<AppState>();
    if (state) {
        std::lock_guard lock(state->screen_mutex);
        // An instant before the stamp counts as stale. At 1499 ms the copy is served, at 1500 ms
        // it is fetched anew.
        if (state->screens && now >= state->screens->taken && now - state->screens->taken < kScreenCacheAge)
            return Screens{state->screens->screens, state->screens->main};
    }
    Screens fresh = fetch(app);
    if (state) {
        std::lock_guard lock(state->screen_mutex);
        state->screens = ScreenCache{fresh.list, fresh.main, now};
    }
    return fresh;
}

Screens current_screens(Application& app) {
    return current_screens_at(app, app.clock().now());
}

void invalidate_screens(Application& app) {
    if (auto state = app.state<AppState>()) {
        std::lock_guard lock(state->screen_mutex);
        state->screens.reset();
    }
}

std::optional<ScreenRef> pick_screen(const Rect& r, const std::vector<ScreenRef>& screens,
                                     const std::optional<ScreenRef>& fallback) {
    double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (const auto& s : screens)
        if (cx >= s.work.x && cx < s.work.x + s.work.w && cy >= s.work.y && cy < s.work.y + s.work.h)
            return s;
    // Reached when the centre lies on no screen. For a 1920 by 1080 screen at the origin, a 400 by
    // 300 rectangle at (1800, 0) has its centre at x 2000, yet overlaps by 120 by 300, an area of
    // 36000.
    const ScreenRef* best = nullptr;
    double best_area = 0;
    for (const auto& s : screens) {
        // A coordinate that is not a number takes the screen's own value.
        double x = std::isnan(r.x) ? s.work.x : r.x, y = std::isnan(r.y) ? s.work.y : r.y;
        double w = std::isnan(r.w) ? s.work.w : r.w, h = std::isnan(r.h) ? s.work.h : r.h;
        double ow = std::min(x + w, s.work.x + s.work.w) - std::max(x, s.work.x);
        double oh = std::min(y + h, s.work.y + s.work.h) - std::max(y, s.work.y);
        // Written as a negation so that a NaN overlap is skipped as well.
        if (!(ow > 0 && oh > 0)) continue;
        double area = ow * oh;
        if (!best || area >= best_area) {
            best = &s;
            best_area = area;
        }
    }
    if (best) return *best;
    return fallback;
}

}  // namespace zelk
