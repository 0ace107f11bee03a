// Where the panel opens at start: the saved float frame when a screen still
// holds it well enough, else a default frame centred on the main screen; and
// the docked frame when the panel opens docked.
#pragma once

#include "state/screens.hpp"

#include <optional>

namespace zelk {

struct PlacementInput {
    Layout layout = Layout::Float;  // never shrink here
    std::optional<Rect> float_frame;
    std::optional<ScreenRef> float_screen;
    std::optional<DockSpot> dock;
    Screens screens;
    // The frame to keep when no screen is known at all.
    Rect fallback_frame{0, 0, 1040, 680};
};

struct Placement {
    Rect float_frame;
    std::optional<ScreenRef> float_screen;
    std::optional<DockSpot> dock;
    std::optional<Rect> dock_frame;
    Rect window_frame;  // the dock frame when docked, else the float frame
};

// The default float frame on a work area: at most 1040 by 680 and 32 points
// smaller than the area each way, not below 460 by 480 unless the area is,
// centred.
Rect default_float_frame(const Rect& work);

// The docked frame: 460 wide, the work area's height less 32, 16 points in
// from the top and from the chosen side.
Rect dock_frame_on(const Rect& work, Side side);

Placement place_main_window(const PlacementInput& input);

}  // namespace zelk
