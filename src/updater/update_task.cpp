/*
 * Lets one update task run at a time in the process. start_update_task takes g_started with an
 * atomic exchange, then leaves its release to a StartedFlag shared with the task. The flag clears
 * when the last holder lets go, whether the task finished, threw or was dropped.
 */
#include "updater/update_task.hpp"

#include "updater/update_failure.hpp"
#include "updater/update_status.hpp"

#include "platform/platform.hpp"
#include "platform/runtime.hpp"

#include <atomic>
#include <memory>

namespace zelk::updater {

namespace {

std::atomic<bool> g_started{false};

class StartedFlag {
public:
    StartedFlag(platform::Application& app, std::string host) : app_(app), host_(std::move(host)) {}
    StartedFlag(const StartedFlag&) = delete;
    StartedFlag& operator=(const StartedFlag&) = delete;
    ~StartedFlag() {
        if (!ran_) {
            // An exception leaving a destructor would end the program and skip the store below.
            try {
                app_.emit(kStatusEvent, status_error(message_text(Message::Reach, host_)));
            } catch (...) {
            }
        }
        g_started.store(false);
    }
    void mark_ran() { ran_ = true; }

private:
    platform::Application& app_;
    std::string host_;
    bool ran_ = false;
};

}  // namespace

bool start_update_task(platform::Application& app, UpdaterSetup setup) {
    bool expected = false;
    if (!g_started.compare_exchange_strong(expected, true)) return false;
    auto flag = std::make_shared<StartedFlag>(app, endpoint_host(setup.endpoint));
    app.emit(kStatusEvent, status_checking());
    // Copied out first, because setup is moved into the task on the next line.
    auto spawn = setup.spawn;
    std::function<void()> task = [flag, &app, setup = std::move(setup)] {
        flag->mark_ran();
        run_update_check(app, setup);
    };
    try {
        if (spawn) spawn(std::move(task));
        else app.runtime().spawn(std::move(task));
    } catch (...) {
        // The task is gone with the exception; the guard reports it.
    }
    return true;
}

}  // namespace zelk::updater
