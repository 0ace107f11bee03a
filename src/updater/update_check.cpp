#include "updater/update_check.hpp"

#include "platform/platform.hpp"
#include "platform/runtime.hpp"

#include <atomic>

namespace zelk {

namespace {
std::atomic<bool> g_checking{false};

// The update task. This build has no update channel to ask, so it reports
// that plainly and ends.
void run_update_task(platform::Application& app) {
    app.emit("update-status",
             R"({"state":"error","message":"Updates are not available in this build."})");
}
}  // namespace

bool start_update_check(platform::Application& app) {
    bool expected = false;
    if (!g_checking.compare_exchange_strong(expected, true)) return false;
    app.emit("update-status", R"({"state":"checking"})");
    app.runtime().spawn([&app] {
        struct Clear { ~Clear() { g_checking.store(false); } } clear;
        run_update_task(app);
    });
    return true;
}

}  // namespace zelk
