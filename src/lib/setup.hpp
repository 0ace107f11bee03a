// Set-up once the event loop is ready, and the window and system handlers.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
void setup(platform::Application& app);
void on_window_event(platform::Application& app, const platform::WindowEvent& event);
void on_global_shortcut(platform::Application& app, const platform::HotKey& key);
void toggle_panel(platform::Application& app);
void on_display_options_changed(platform::Application& app);
}  // namespace zelk
