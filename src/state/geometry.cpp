/*
 * Computes the rectangles, edges and sides for the floating, docked and shrunk panel from plain
 * numbers, with no shared state or window calls. Coordinates grow to the right and downward, and a
 * screen is represented by its work area. `bar_size` fixes the bar's length, `along_range` the
 * room for its start, and `bar_rect` and `along_fraction` convert between a 0..1 fraction and a
 * position within that room. `centre_fraction` plays the same part for the choice of shrink edge
 * and dock side. Saved or measured values may be infinite or NaN, so several functions replace
 * these before using them.
 */
#include "state/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

namespace {

bool finite(double v) { return std::isfinite(v); }

// The standard float size of a work area.
std::pair<double, double> standard_size(const Rect& work) {
    // The order of limits matters: the standard size gives way to the margins, the minimum
    // overrides the margins, and the work area overrides the minimum.
    double w = std::min(work.w, std::max(std::min(work.w - 2 * kScreenMargin, kStdFloatWidth), kMinFloatWidth));
    double h = std::min(work.h, std::max(std::min(work.h - 2 * kScreenMargin, kStdFloatHeight), kMinFloatHeight));
    return {w, h};
}

bool horizontal(Edge e) { return e == Edge::Top || e == Edge::Bottom; }

// The bar's length along its edge.
double bar_length(Edge edge, StripState strip) {
    auto [w, h] = bar_size(edge, strip);
    return horizontal(edge) ? w : h;
}

// Start and size of the work area along an edge.
std::pair<double, double> edge_span(Edge edge, const Rect& work) {
    return horizontal(edge) ? std::make_pair(work.x, work.w) : std::make_pair(work.y, work.h);
}

}  // namespace

Rect standard_float_frame(const Rect& reference, const Rect& work) {
    auto [w, h] = standard_size(work);
    double cx = work.x + work.w / 2, cy = work.y + work.h / 2;
    const Rect& r = reference;
    // An empty or non-finite reference cannot give a centre, so the middle of the work area is
    // kept.
    if (finite(r.x) && finite(r.y) && finite(r.w) && r.w > 0 && finite(r.h) && r.h > 0) {
        cx = r.x + r.w / 2;
        cy = r.y + r.h / 2;
    }
    Rect bounds = work;
    // The margins are kept only if the size fits between them on both axes; otherwise the whole
    // work area is the limit.
    if (work.w - 2 * kScreenMargin >= w && work.h - 2 * kScreenMargin >= h)
        bounds = Rect{work.x + kScreenMargin, work.y + kScreenMargin, work.w - 2 * kScreenMargin,
                      work.h - 2 * kScreenMargin};
    double x = std::max(std::min(cx - w / 2, bounds.x + bounds.w - w), bounds.x);
    double y = std::max(std::min(cy - h / 2, bounds.y + bounds.h - h), bounds.y);
    return Rect{x, y, w, h};
}

bool is_standard_float_size(const Rect& frame, const Rect& work) {
    auto [w, h] = standard_size(work);
    // One point of tolerance absorbs rounding by the window system.
    return std::fabs(frame.w - w) <= 1 && std::fabs(frame.h - h) <= 1;
}

Rect place_dock(const Rect& work, Side side) {
    // The height is floored at 0 for a work area shorter than its two margins.
    double h = std::max(work.h - 2 * kScreenMargin, 0.0);
    double x = side == Side::Left ? work.x + kScreenMargin : work.x + work.w - kDockWidth - kScreenMargin;
    return Rect{x, work.y + kScreenMargin, kDockWidth, h};
}

Rect custom_dock_rect(const Rect& work, Side side, std::optional<double> custom_width,
                      std::optional<double> custom_height) {
    double width = kDockWidth;
    if (custom_width && finite(*custom_width))
        width = std::min(std::max(*custom_width, kDockWidth), std::max(work.w - 2 * kScreenMargin, 0.0));
    else if (!custom_width)
        width = std::min(kDockWidth, std::max(work.w - 2 * kScreenMargin, 0.0));
    double full = std::max(work.h - 2 * kScreenMargin, 0.0);
    double height = full;
    // The cap comes last here too: on a low screen the full height wins over the minimum.
    if (custom_height && finite(*custom_height)) height = std::min(std::max(*custom_height, kMinFloatHeight), full);
    // On the right, x is found from the final width, so a widened sidebar grows inward and keeps
    // its outer margin.
    double x = side == Side::Left ? work.x + kScreenMargin : work.x + work.w - kScreenMargin - width;
    return Rect{x, work.y + kScreenMargin, width, height};
}

// Three inboxes give 274 by 60 on a horizontal edge and 44 by 235 on a vertical one. The length
// grows up to eight, at 474 or 445, and is fixed from nine on.
std::pair<double, double> bar_size(Edge edge, StripState strip) {
    double length;
    if (!strip)
        length = horizontal(edge) ? 500 : 156;
    else if (*strip <= 8)
        length = horizontal(edge) ? 154 + 40.0 * *strip : 109 + 42.0 * *strip;
    else
        length = horizontal(edge) ? 514 : 487;
    return horizontal(edge) ? std::make_pair(length, 60.0) : std::make_pair(44.0, length);
}

// The range is for the bar's start, not its centre. If the bar does not fit, the upper end falls
// below the lower one, so callers must test for that before they divide or interpolate.
std::pair<double, double> along_range(Edge edge, const Rect& work, StripState strip) {
    auto [start, size] = edge_span(edge, work);
    return {start + kBarInset, start + size - kBarInset - bar_length(edge, strip)};
}

Rect bar_rect(Edge edge, const Rect& work, StripState strip, double along) {
    // A fraction that is not finite puts the bar in the middle of its range.
    double a = finite(along) ? std::clamp(along, 0.0, 1.0) : 0.5;
    auto [w, h] = bar_size(edge, strip);
    auto [start, size] = edge_span(edge, work);
    double length = horizontal(edge) ? w : h;
    auto [lo, hi] = along_range(edge, work, strip);
    // Without room to slide, the bar is centred on the edge and the fraction has no effect.
    double pos = lo >= hi ? start + (size - length) / 2 : lo + a * (hi - lo);
    switch (edge) {
        case Edge::Top: return Rect{pos, work.y, w, h};
        case Edge::Bottom: return Rect{pos, work.y + work.h - h, w, h};
        case Edge::Left: return Rect{work.x, pos, w, h};
        // The right edge shares the return after the switch, so every path returns a rectangle.
        case Edge::Right: break;
    }
    return Rect{work.x + work.w - w, pos, w, h};
}

double along_fraction(Edge edge, const Rect& rect, const Rect& work, StripState strip) {
    double length = bar_length(edge, strip);
    // The start is worked out from the rectangle's centre, so the middle stays put when the length
    // differs. A 500 wide bar at x = 300 has its centre at 550; for a strip of 274 the start
    // becomes 413.
    double s = horizontal(edge) ? rect.x + rect.w / 2 - length / 2 : rect.y + rect.h / 2 - length / 2;
    auto [lo, hi] = along_range(edge, work, strip);
    // The same test as in `bar_rect`; it also prevents a division by zero.
    if (lo >= hi) return 0.5;
    double f = (s - lo) / (hi - lo);
    if (!finite(f)) return 0.5;
    return std::clamp(f, 0.0, 1.0);
}

// Each fraction is the free space before the rectangle divided by all the free space on that axis.
// In a work area 1000 wide, a rectangle at 200 with width 400 has 200 before and 400 after, giving
// one third.
std::pair<double, double> centre_fraction(const Rect& rect, const Rect& work) {
    auto fraction = [](double before, double after) {
        if (!finite(before)) before = 0;
        if (!finite(after)) after = 0;
        // A side that sticks out of the work area counts as no space, so the result stays within
        // 0..1.
        before = std::max(before, 0.0);
        after = std::max(after, 0.0);
        // With half a point of free space or less the ratio would be mostly rounding noise, so the
        // middle is taken.
        return before + after > 0.5 ? before / (before + after) : 0.5;
    };
    double fx = fraction(rect.x - work.x, work.x + work.w - (rect.x + rect.w));
    double fy = fraction(rect.y - work.y, work.y + work.h - (rect.y + rect.h));
    return {fx, fy};
}

Edge shrink_edge(const Rect& rect, const Rect& work) {
    auto [fx, fy] = centre_fraction(rect, work);
    // The lowest score wins: fractions of 0.1 across and 0.4 down choose the left edge.
    const std::pair<Edge, double> scores[] = {
        {Edge::Top, fy}, {Edge::Bottom, 1 - fy}, {Edge::Left, fx}, {Edge::Right, 1 - fx}};
    Edge best = Edge::Top;
    double best_score = fy;
    for (const auto& [edge, score] : scores)
        if (score < best_score - 1e-9) {
            best = edge;
            best_score = score;
        }
    return best;
}

// Measures from the rectangle's centre to each edge as a segment of limited length. In a work area
// of 1000 by 800 at the origin, a centre at (100, 300) is 300, 500, 100 and 900 from top, bottom,
// left and right, so the left edge wins.
Edge nearest_edge(const Rect& rect, const Rect& work) {
    double px = rect.x + rect.w / 2, py = rect.y + rect.h / 2;
    // How far the centre lies outside the work area, 0 within it. At (1100, 50) in that same area
    // dx is 100, so the top is about 112 away and the right edge 100.
    double dx = std::max({work.x - px, 0.0, px - (work.x + work.w)});
    double dy = std::max({work.y - py, 0.0, py - (work.y + work.h)});
    const std::pair<Edge, double> distances[] = {
        {Edge::Top, std::hypot(dx, py - work.y)},
        {Edge::Bottom, std::hypot(dx, work.y + work.h - py)},
        {Edge::Left, std::hypot(px - work.x, dy)},
        {Edge::Right, std::hypot(work.x + work.w - px, dy)},
    };
    Edge best = Edge::Top;
    double best_distance = distances[0].second;
    for (const auto& [edge, distance] : distances)
        if (distance < best_distance) {
            best = edge;
            best_distance = distance;
        }
    return best;
}

Side auto_dock_side(const Rect& rect, const Rect& work, std::optional<Side> saved_side) {
    double fx = centre_fraction(rect, work).first;
    // The narrow band around one half treats rounding differences as centred, and then the saved
    // side decides.
    if (fx < 0.499999999) return Side::Left;
    if (fx > 0.500000001) return Side::Right;
    return saved_side.value_or(Side::Right);
}

// A bar on a side edge names the side itself; only a top or bottom bar is judged by its position.
Side restore_dock_side(const Rect& bar, Edge edge, const Rect& work, std::optional<Side> saved_side) {
    if (edge == Edge::Left) return Side::Left;
    if (edge == Edge::Right) return Side::Right;
    return auto_dock_side(bar, work, saved_side);
}

Rect restore_float_rect(const Rect& bar, Edge edge, const Rect& work,
                        std::optional<std::pair<double, double>> last_float_size) {
    auto [w, h] = last_float_size.value_or(std::make_pair(kStdFloatWidth, kStdFloatHeight));
    // A size that is not finite becomes the minimum. The work area is applied after the minimum,
    // so a small screen may still yield less.
    w = finite(w) ? std::max(w, kMinFloatWidth) : kMinFloatWidth;
    h = finite(h) ? std::max(h, kMinFloatHeight) : kMinFloatHeight;
    w = std::min(w, work.w);
    h = std::min(h, work.h);
    double cx = bar.x + bar.w / 2, cy = bar.y + bar.h / 2;
    double x = 0, y = 0;
    switch (edge) {
        case Edge::Top: x = cx - w / 2; y = bar.y; break;
        // The panel keeps the bar's outer side: a bar at y = 740 with height 60 and a panel 600
        // high give y = 200, and both end at 800.
        case Edge::Bottom: x = cx - w / 2; y = bar.y + bar.h - h; break;
        case Edge::Left: x = bar.x; y = cy - h / 2; break;
        case Edge::Right: x = bar.x + bar.w - w; y = cy - h / 2; break;
    }
    // Centring on a bar near a corner can push the panel off the work area, so it is moved back
    // inside at full size.
    x = std::max(std::min(x, work.x + work.w - w), work.x);
    y = std::max(std::min(y, work.y + work.h - h), work.y);
    return Rect{x, y, w, h};
}

double corner_radius(Layout layout, const std::optional<BarSpot>& bar) {
    // Half the bar's thickness of 60, which rounds its ends fully; 22 does the same for the 44
    // wide vertical bar. An unknown spot is treated as horizontal.
    if (layout == Layout::Shrink && (!bar || horizontal(bar->edge))) return 30;
    return 22;
}

bool same_rect(const Rect& a, const Rect& b) {
    // Each of the four values must differ by less than half a point.
    return std::fabs(a.x - b.x) < 0.5 && std::fabs(a.y - b.y) < 0.5 && std::fabs(a.w - b.w) < 0.5 &&
           std::fabs(a.h - b.h) < 0.5;
}

// Tries the surest match first: name and work area, then name alone, then work area alone.
std::optional<ScreenRef> find_saved_screen(const ScreenRef& saved, const std::vector<ScreenRef>& screens) {
    if (saved.name) {
        for (const auto& s : screens)
            if (s.name == saved.name && same_rect(s.work, saved.work)) return s;
        const ScreenRef* only = nullptr;
        int named = 0;
        for (const auto& s : screens)
            if (s.name == saved.name) {
                only = &s;
                ++named;
            }
        // The name alone covers a screen whose work area has changed, but only if it is unique;
        // two screens with the same name cannot be told apart by it.
        if (named == 1) return *only;
    }
    for (const auto& s : screens)
        if (same_rect(s.work, saved.work)) return s;
    return std::nullopt;
}

}  // namespace zelk
