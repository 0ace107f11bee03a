// The program's spine: assembles the window shell and runs it.
#pragma once

#include "lib/config.hpp"
#include "platform/platform.hpp"

#include <functional>

namespace zelk {

// The program's callbacks for the shell, in the order the shell starts them.
platform::ShellHooks make_shell_hooks();

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
// Aborts with "unable to create thread with 8MiB stack: ..." when that thread
// cannot be made.
AppConfig build_config_on_big_stack(const std::function<AppConfig()>& build = generate_context);

// Never returns.
[[noreturn]] void run();

}  // namespace zelk
