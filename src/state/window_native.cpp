/*
 * Applies a layout's needs to the native window: whether it can be resized, which level it sits at
 * and whether its glass is on. The size, frame and style calls act directly on a window, while
 * apply_appearance also reads and updates the shared window state. It does so in two short
 * sections under window_mutex, with the platform calls kept outside them.
 */
#include "state/window_native.hpp"

#include "platform/platform.hpp"

#include <string>

namespace zelk {

using platform::Application;
using platform::Window;

void set_size_limits(Window& window, Layout layout) {
    if (layout == Layout::Shrink) {
        // A minimum of 0 by 0 lets the shrunk window be smaller than 460 by 480.
        window.set_min_size(0, 0);
        window.set_resizable(false);
    } else {
        window.set_resizable(true);
        window.set_min_size(kMinPanelWidth, kMinPanelHeight);
    }
}

void set_window_frame(Window& window, const Rect& frame) { window.set_frame(frame); }

bool set_panel_style(Window& window, bool floating) {
    return window.set_level(floating ? platform::WindowLevel::Floating : platform::WindowLevel::Normal);
}

void post_panel_style(Application& app, Layout layout) {
    auto window = app.window("main");
    if (!window) return;
    bool floating = layout != Layout::Float;
    // The closure holds its own shared pointer, so the window object lives until the posted style
    // has been applied.
    app.post_to_main([window, floating] { set_panel_style(*window, floating); });
}

namespace {
std::string appearance_change_json(const platform::AccessibilityFlags& f, bool glass) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string("{\"reduceTransparency\":") + b(f.reduce_transparency) + ",\"increaseContrast\":" +
           b(f.increase_contrast) + ",\"reduceMotion\":" + b(f.reduce_motion) + ",\"vibrancyActive\":" +
           b(glass) + "}";
}
}  // namespace

void apply_appearance(Application& app, bool refresh, bool force) {
    auto window = app.window("main");
    if (!window) return;
    auto state = app.state<AppState>();
    platform::AccessibilityFlags flags;
    bool was_active = false;
    if (refresh) flags = app.accessibility();
    if (state) {
        std::lock_guard lock(state->window_mutex);
        if (!refresh) flags = state->window.flags;
        was_active = state->window.vibrancy_active;
    }
    bool glass = false;
    if (flags.reduce_transparency || flags.increase_contrast)
        window->set_glass(false);
    else
        glass = window->set_glass(true);
    if (state) {
        std::lock_guard lock(state->window_mutex);
        state->window.flags = flags;
        // Stores what set_glass returned rather than what was asked for, so the next comparison
        // uses the real outcome.
        state->window.vibrancy_active = glass;
    }
    if (force || glass != was_active) app.emit("appearance-changed", appearance_change_json(flags, glass));
}

}  // namespace zelk
