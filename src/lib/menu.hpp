// The application menu and the handler of its own items.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
platform::Menu build_menu(platform::Application& app);
void on_menu_event(platform::Application& app, const std::string& id);
}  // namespace zelk
