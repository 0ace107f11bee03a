// The page's command dispatcher: nine commands answered at once on the main
// thread, the other 25 started as tasks that answer when done.
#pragma once

#include "platform/platform.hpp"

namespace zelk {

// Handles one command call that the capability allowed. False when the name
// is none of the program's commands (the call is then left to the shell,
// which rejects it). Every handled call is answered exactly once.
bool dispatch_command(platform::Application& app, platform::CommandCall call);

}  // namespace zelk
