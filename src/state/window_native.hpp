// Direct window operations of the layout code: size limits, frame, panel
// style, and the appearance (window glass) with the accessibility options.
#pragma once

#include "state/app_state.hpp"

namespace zelk {

namespace platform { class Application; class Window; }

inline constexpr double kMinPanelWidth = 460;
inline constexpr double kMinPanelHeight = 480;

// float and dock: resizable, at least 460 by 480; shrink: fixed size, no
// minimum.
void set_size_limits(platform::Window& window, Layout layout);

// Sets the frame; the backend carries the call to the main thread.
void set_window_frame(platform::Window& window, const Rect& frame);

// A floating panel stays above other windows (dock and shrink); a float
// panel is an ordinary window. True when applied.
bool set_panel_style(platform::Window& window, bool floating);
// Posts the style for `layout` to window "main" without waiting.
void post_panel_style(platform::Application& app, Layout layout);

// Reads the accessibility options afresh (refresh) or reuses the stored
// ones, turns the glass off under Reduce transparency or Increase contrast
// and on otherwise, stores the flags, and sends "appearance-changed" when
// forced or when the glass changed. Nothing without window "main".
void apply_appearance(platform::Application& app, bool refresh, bool force);

}  // namespace zelk
