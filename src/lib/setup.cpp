#include "lib/setup.hpp"

#include "state/window_ops.hpp"

#include <memory>

namespace zelk {

void setup(platform::Application& app) {
    auto state = std::make_shared<AppState>();
    state->data_dir = app.app_data_dir();
    state->window.flags = app.accessibility();
    app.manage(state);
    if (auto window = main_window(app)) {
        window->show();
        window->focus();
    }
}

void on_window_event(platform::Application& app, const platform::WindowEvent& event) {
    if (event.label == "main" && event.kind == platform::WindowEvent::Kind::CloseRequested)
        hide_panel(app, false);
}

void on_global_shortcut(platform::Application& app, const platform::HotKey&) {
    auto window = main_window(app);
    if (!window) return;
    if (window->is_visible() && window->is_focused())
        hide_panel(app, false);
    else
        show_panel(app);
}

void on_display_options_changed(platform::Application& app) {
    if (auto state = app.state<AppState>()) {
        auto flags = app.accessibility();
        std::lock_guard lock(state->window_mutex);
        state->window.flags = flags;
    }
}

}  // namespace zelk
