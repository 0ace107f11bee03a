// Registering the global shortcut: the saved one at start, a new one when
// the person sets it.
#pragma once

#include "base/result.hpp"
#include "platform/platform.hpp"
#include "shortcut/accelerator.hpp"
#include "state/app_state.hpp"

#include <string>

namespace zelk {

// Checks and registers the shortcut stored in the window state, at start.
// Fails with Invalid or Reserved (refused by the rules; nothing registered)
// or Taken (the desktop refused it).
BasicStatus<ShortcutError> register_saved_shortcut(platform::Application& app, const std::string& shortcut);

// The body of set_shortcut: registers the new chord before the old one is
// released, stores its text (trimmed) and asks for a save. The stored text,
// or why nothing changed.
Expected<std::string, ShortcutError> apply_shortcut(platform::Application& app, AppState& state,
                                                    const std::string& accelerator);

}  // namespace zelk
