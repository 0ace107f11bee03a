// The pure geometry of the three layouts: the floating frame, the docked
// sidebar, the shrunk bar and edge strip along a screen edge, which edge a
// window shrinks to, which side it docks to, and where the panel reappears
// when it leaves the bar. Nothing here touches a window, a lock or a thread;
// every function is total, and inputs that are not finite are handled where
// each one says.
#pragma once

#include "state/window_types.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace zelk {

// The number of agent inboxes the edge strip shows; none for the plain bar.
using StripState = std::optional<unsigned>;

inline constexpr double kMinFloatWidth = 460;
inline constexpr double kMinFloatHeight = 480;
inline constexpr double kStdFloatWidth = 1040;
inline constexpr double kStdFloatHeight = 680;
inline constexpr double kDockWidth = 460;
inline constexpr double kScreenMargin = 16;
inline constexpr double kBarInset = 8;

// The float frame for a work area: at most 1040 by 680, the work area less
// 16 on each side, never under 460 by 480 and never over the work area,
// centred on the reference when it is a usable rectangle (else on the work
// area) and pushed inside the work area (less its margin when it fits).
Rect standard_float_frame(const Rect& reference, const Rect& work);
// The frame already has the standard size of that work area (within 1).
bool is_standard_float_size(const Rect& frame, const Rect& work);

// The docked sidebar: 460 wide, the work height less 32, 16 in from the top
// and from its side.
Rect place_dock(const Rect& work, Side side);
// The sidebar with a size the person gave it (coming back from the bar).
Rect custom_dock_rect(const Rect& work, Side side, std::optional<double> custom_width,
                      std::optional<double> custom_height);

// The shrunk panel's width and height on an edge.
std::pair<double, double> bar_size(Edge edge, StripState strip);
// The range of the bar's start along its edge, 8 in from each end.
std::pair<double, double> along_range(Edge edge, const Rect& work, StripState strip);
Rect bar_rect(Edge edge, const Rect& work, StripState strip, double along);
// Where a rectangle's centre lies along an edge, as a bar position in 0..1.
double along_fraction(Edge edge, const Rect& rect, const Rect& work, StripState strip);

// Where a rectangle sits across its work area, per axis: the gap before it
// over both gaps, 0.5 when the gaps add up to 0.5 or less.
std::pair<double, double> centre_fraction(const Rect& rect, const Rect& work);
// The edge a floating or docked window shrinks to: the nearest by centre
// fraction, ties to the earlier of top, bottom, left, right.
Edge shrink_edge(const Rect& rect, const Rect& work);
// The work-area edge nearest to the rectangle's centre, ties to the earlier.
Edge nearest_edge(const Rect& rect, const Rect& work);
// The side a window docks to: the half it sits in, the saved side (else
// right) when it is centred.
Side auto_dock_side(const Rect& rect, const Rect& work, std::optional<Side> saved_side);

// The float frame that grows out of the bar, lined up with it.
Rect restore_float_rect(const Rect& bar, Edge edge, const Rect& work,
                        std::optional<std::pair<double, double>> last_float_size);
// The side the panel docks to straight out of the bar.
Side restore_dock_side(const Rect& bar, Edge edge, const Rect& work, std::optional<Side> saved_side);

// 30 for a shrunk panel on the top or bottom edge (or with no bar spot),
// else 22.
double corner_radius(Layout layout, const std::optional<BarSpot>& bar);

// Every coordinate differs by less than 0.5.
bool same_rect(const Rect& a, const Rect& b);

// The screen a saved spot refers to among the present ones: same name and
// work area, else the one screen of that name, else the first of that work
// area, else none.
std::optional<ScreenRef> find_saved_screen(const ScreenRef& saved, const std::vector<ScreenRef>& screens);

}  // namespace zelk
