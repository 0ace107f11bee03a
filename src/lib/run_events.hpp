// What the program does on the event loop's run events.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
void on_run_event(platform::Application& app, platform::RunEventKind event);
}  // namespace zelk
