// Starting the window shell of a real desktop session.
#pragma once

#include "platform/platform.hpp"
#include "platform/shell_config.hpp"

namespace zelk::platform {

// Builds the application from the configuration and the program's hooks,
// creates the windows marked to be created (hidden), calls the set-up hook
// once the event loop is ready, and runs the loop on the calling (main)
// thread. Never returns: the process ends from inside the loop. A build
// failure ends the process with "error while building the Zelkwork app: "
// and the reason.
[[noreturn]] void run_shell(const AppConfig& config, ShellHooks hooks);

}  // namespace zelk::platform
