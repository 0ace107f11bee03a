/*
 * Gathers the program's callbacks for the shell and builds the configuration on a thread with a
 * stack of fixed size. The caller blocks until that thread ends, so the two never work on the job
 * at once.
 */
#include "lib/run.hpp"

#include "lib/dispatcher.hpp"
#include "lib/menu.hpp"
#include "lib/nav_guard.hpp"
#include "lib/run_events.hpp"
#include "lib/setup.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace zelk {

platform::ShellHooks make_shell_hooks() {
    platform::ShellHooks hooks;
    hooks.allow_navigation = allow_navigation;
    hooks.on_global_shortcut = on_global_shortcut;
    hooks.build_menu = build_menu;
    hooks.on_menu_event = on_menu_event;
    hooks.setup = setup;
    hooks.on_window_event = on_window_event;
    hooks.on_command = dispatch_command;
    hooks.on_run_event = on_run_event;
    hooks.on_display_options_changed = on_display_options_changed;
    return hooks;
}

namespace {
// Lives on the caller's stack and borrows the build function; both outlast the thread because the
// caller joins it before returning.
struct ConfigJob {
    const std::function<AppConfig()>* build;
    AppConfig result;
    std::exception_ptr error;
};

void* config_thread(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    pthread_setname_np(pthread_self(), "config");
    // An exception that left a thread's start function would end the process on the spot, so it is
    // carried back to the caller.
    try {
        job->result = (*job->build)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}
}  // namespace

AppConfig build_config_on_big_stack(const std::function<AppConfig()>& build) {
    ConfigJob job{&build, {}, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, config_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);  // ends the process
    // A member is not moved implicitly on return; without std::move the configuration would be
    // copied.
    return std::move(job.result);
}


}  // namespace zelk
