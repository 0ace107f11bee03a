// Restarting into the installed release. Before the program image is
// replaced the window state is saved, the Inbox store's root lock is taken
// (so no store operation is cut off mid-write) and every descriptor is made
// close-on-exec, so no lock, X connection or key grab outlives the process.
#pragma once

#include <filesystem>

namespace zelk::platform {
class Application;
}

namespace zelk::updater {

enum class RestartOutcome {
    Replaced,   // only a stand-in restart returns this; the real one does not return
    StoreBusy,  // the store stayed busy; the restart was put off
    Failed,     // the new program could not be started
};

// Marks every open descriptor close-on-exec without closing any (other
// threads may still use them until the image is replaced).
bool mark_descriptors_cloexec();

// The real restart: returns only when it did not happen.
RestartOutcome restart_program(platform::Application& app, const std::filesystem::path& program);

}  // namespace zelk::updater
