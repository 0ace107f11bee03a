// The bodies of the window commands that join several features: the layout,
// the shortcut, the native state, closing the panel and the update check.
#pragma once

#include "platform/platform.hpp"
#include "state/app_state.hpp"

namespace zelk {

void check_for_updates(platform::Application& app, const platform::CommandCall& call);
void close_panel(platform::Application& app, const platform::CommandCall& call);
void get_native_state(AppState& state, const platform::CommandCall& call);
void set_layout(platform::Application& app, AppState& state, const platform::CommandCall& call);
void set_shortcut(platform::Application& app, AppState& state, const platform::CommandCall& call);

}  // namespace zelk
