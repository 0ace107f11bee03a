// Window operations used by the dispatcher, the menu and the run events.
#pragma once

#include "state/app_state.hpp"
#include "state/layout.hpp"
#include "state/screens.hpp"
#include "state/window_state_file.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelk {

namespace platform { class Application; struct CommandCall; }

// The window "main", or none.
std::shared_ptr<platform::Window> main_window(platform::Application& app);

NativeState snapshot_native_state(AppState& state);
// Answers a call with the native state.
void respond_native_state(AppState& state, platform::Responder& responder);

void show_panel(platform::Application& app);
void hide_panel(platform::Application& app, bool silent);

// The commands that read their own arguments and answer the call.
void anim_ready(platform::Application& app, AppState& state, const platform::CommandCall& call);
void bar_press(platform::Application& app, AppState& state, const platform::CommandCall& call);
void restore_from_shrink(platform::Application& app, AppState& state, const platform::CommandCall& call);
void set_appearance_mode(platform::Application& app, AppState& state, const platform::CommandCall& call);

}  // namespace zelk
