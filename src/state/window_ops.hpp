// Window operations used by the dispatcher, the menu and the run events.
#pragma once

#include "state/app_state.hpp"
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

LayoutChange switch_layout(platform::Application& app, AppState& state, Layout layout, SideChoice side,
                           bool from_menu);
void show_panel(platform::Application& app);
void hide_panel(platform::Application& app, bool silent);

// The commands that read their own arguments and answer the call.
void anim_ready(const platform::CommandCall& call);
void bar_press(AppState& state, const platform::CommandCall& call);
void restore_from_shrink(AppState& state, const platform::CommandCall& call);
void set_appearance_mode(platform::Application& app, AppState& state, const platform::CommandCall& call);

// The frame the window is moving to while it moves, else its frame now.
std::optional<Rect> current_frame(AppState& state, platform::Window& window);

}  // namespace zelk
