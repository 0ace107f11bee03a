/*
 * Chooses where the main window opens from the saved state and the present screens.
 * place_main_window shifts the saved float frame along with its screen, keeps it if a screen still
 * holds it and otherwise uses a default. For dock it then lays the sidebar over that result, while
 * the float frame is still returned for later.
 */
#include "state/placement.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

namespace {
constexpr double kMinSavedWidth = 460;
constexpr double kMinSavedHeight = 400;
constexpr double kHoldWidth = 120;  // how much of the frame a screen must show across
constexpr double kTopBand = 60;     // the frame's top band that must lie on the screen

// On a work area 1440 wide from 0, a frame at x 1300 shows 140 and passes; at 1330 it shows 110
// and fails. A top edge even slightly above the work area fails, since the whole 60 band must
// show.
bool holds(const Rect& f, const Rect& work) {
    double across = std::min(f.x + f.w, work.x + work.w) - std::max(f.x, work.x);
    double band = std::min(f.y + kTopBand, work.y + work.h) - std::max(f.y, work.y);
    return across >= kHoldWidth && band >= kTopBand;
}

// Height is cut to the room below the top, but not under 480 unless the work area is lower. With y
// 600 and height 680 on a work height of 900, 300 becomes 480 and y moves up to 420. x is left
// alone.
Rect fit_to(const Rect& f, const Rect& work) {
    Rect out = f;
    out.w = std::min(work.w, std::max(kMinSavedWidth, std::min(f.w, work.w)));
    out.h = std::min(work.h, std::max(480.0, std::min(f.h, work.y + work.h - f.y)));
    if (out.y + out.h > work.y + work.h) out.y = std::max(work.y, work.y + work.h - out.h);
    return out;
}
}  // namespace

Rect default_float_frame(const Rect& work) { return standard_float_frame(Rect{}, work); }

Rect dock_frame_on(const Rect& work, Side side) { return place_dock(work, side); }

Placement place_main_window(const PlacementInput& in) {
    const Screens& screens = in.screens;
    Placement out;

    // A saved frame follows its screen when that screen moved.
    std::optional<Rect> saved = in.float_frame;
    if (saved && in.float_screen) {
        if (auto now = find_saved_screen(*in.float_screen, screens.list)) {
            saved->x += now->work.x - in.float_screen->work.x;
            saved->y += now->work.y - in.float_screen->work.y;
        }
    }

    Rect main_work = screens.main ? screens.main->work : in.fallback_frame;
    Rect chosen = screens.main ? default_float_frame(main_work) : in.fallback_frame;
    // Infinite values would pass the size checks, so they are ruled out first.
    if (saved && std::isfinite(saved->x) && std::isfinite(saved->y) && std::isfinite(saved->w) &&
        std::isfinite(saved->h) && saved->w >= kMinSavedWidth && saved->h >= kMinSavedHeight) {
        // The first screen in list order that holds the frame wins.
        for (const auto& s : screens.list) {
            if (!holds(*saved, s.work)) continue;
            chosen = fit_to(*saved, s.work);
            break;
        }
    }
    out.float_frame = chosen;
    out.float_screen = pick_screen(chosen, screens.list, screens.main);
    out.window_frame = chosen;

    if (in.layout == Layout::Dock) {
        std::optional<DockSpot> spot;
        if (in.dock) {
            auto screen = find_saved_screen(in.dock->screen, screens.list);
            // The saved side is kept even when its screen is gone.
            if (!screen) screen = screens.main;
            if (screen) spot = DockSpot{in.dock->side, *screen};
        } else if (screens.main) {
            double centre = chosen.x + chosen.w / 2;
            // A centre exactly in the middle, as with the default frame, gives right.
            Side side = centre >= main_work.x + main_work.w / 2 ? Side::Right : Side::Left;
            spot = DockSpot{side, *screens.main};
        }
        if (spot) {
            out.dock = spot;
            out.dock_frame = dock_frame_on(spot->screen.work, spot->side);
            out.window_frame = *out.dock_frame;
        } else {
            // With no screen to dock on, the saved spot is passed through and the window opens at
            // the float frame.
            out.dock = in.dock;
        }
    }
    return out;
}

}  // namespace zelk
