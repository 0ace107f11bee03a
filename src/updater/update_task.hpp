// Starting the update task under the process-wide started flag.
#pragma once

#include "updater/update_flow.hpp"

namespace zelk::updater {

// False, and nothing else, while a task holds the flag. Otherwise takes the
// flag, emits "checking" and starts the task. The flag is held by a guard
// from here on: the task clears it after its last status, and a task that is
// dropped before it runs (or cannot be started) clears it and reports the
// Reach message, so the page never waits for nothing.
bool start_update_task(platform::Application& app, UpdaterSetup setup);

}  // namespace zelk::updater
