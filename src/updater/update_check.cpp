/*
 * Starts the update task with the settings built into the program.
 */
#include "updater/update_check.hpp"

#include "updater/update_task.hpp"

namespace zelk {

bool start_update_check(platform::Application& app) {
    return updater::start_update_task(app, updater::release_setup());
}

}  // namespace zelk
