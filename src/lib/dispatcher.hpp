// The page's command dispatcher, made from the command registry: commands
// that run on the main thread are answered at once, the others are started
// as tasks or store work that answer when done.
#pragma once

#include "platform/platform.hpp"

namespace zelk {

// Handles one command call that the capability allowed. False when the name
// is none of the program's commands (the call is then left to the shell,
// which rejects it). Every handled call is answered exactly once.
bool dispatch_command(platform::Application& app, platform::CommandCall call);

}  // namespace zelk
