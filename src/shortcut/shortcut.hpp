// Registering the global shortcut: the saved one at start, a new one when
// the person sets it.
#pragma once

#include "platform/platform.hpp"

#include <optional>
#include <string>

namespace zelk {

// Checks and registers the shortcut stored in the window state, at start.
// Returns the error to store: none, "invalid" or "reserved" (refused by the
// rules; nothing registered) or "taken" (the desktop refused it).
std::optional<std::string> register_saved_shortcut(platform::Application& app, const std::string& shortcut);

}  // namespace zelk
