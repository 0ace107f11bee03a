/*
 * Writes the window state when the event loop exits, shows the panel when the program is reopened,
 * and ignores other run events.
 */
#include "lib/run_events.hpp"

#include "state/window_ops.hpp"

namespace zelk {

void on_run_event(platform::Application& app, platform::RunEventKind event) {
    switch (event) {
        case platform::RunEventKind::Exit:
            if (auto state = app.state<AppState>()) write_window_state_at_exit(*state);
            break;
        case platform::RunEventKind::Reopen:
            show_panel(app);
            break;
        default:
            break;
    }
}

}  // namespace zelk
