// Starting the user's update check.
#pragma once

namespace zelk {
namespace platform { class Application; }

// True when a check was started, false when one is already running. The
// check itself runs as a task; its progress reaches the page as
// "update-status" events.
bool start_update_check(platform::Application& app);
}  // namespace zelk
