#include "lib/dispatcher.hpp"

#include "agent_inbox/commands.hpp"
#include "lib/command_registry.hpp"
#include "platform/runtime.hpp"

#include <exception>
#include <memory>
#include <string>

namespace zelk {

using platform::Application;
using platform::CommandCall;

namespace {

// The shared objects a handler runs with, held for as long as it runs.
struct HeldContext {
    std::shared_ptr<AppState> state;
    std::shared_ptr<inbox::InboxStore> store;
    CommandContext context(Application& app) const { return CommandContext{app, *state, store.get()}; }
};

std::string failed(const CommandCall& call, std::string_view why) {
    return "command " + call.name + " " + std::string(why);
}

// Runs a task: one that throws or forgets to answer rejects the call.
void run_task(Application& app, const HeldContext& held, const CommandCall& call, CommandHandler handler) {
    try {
        handler(held.context(app), call);
    } catch (const std::exception& e) {
        call.responder->reject(failed(call, std::string("failed: ") + e.what()));
    } catch (...) {
        call.responder->reject(failed(call, "failed"));
    }
    call.responder->reject(failed(call, "gave no answer"));
}

// Runs store work on a blocking worker; its own failure answers `io`.
void run_store_work(Application& app, const HeldContext& held, const CommandCall& call, CommandHandler handler) {
    try {
        handler(held.context(app), call);
    } catch (...) {
    }
    call.responder->resolve(inbox::kWorkerFailure);
}

}  // namespace

bool dispatch_command(Application& app, CommandCall call) {
    const CommandEntry* entry = find_command(call.name);
    if (!entry) return false;
    HeldContext held{app.state<AppState>(), app.state<inbox::InboxStore>()};
    // Set-up makes the window state before the page can call anything.
    if (!held.state) {
        call.responder->reject(failed(call, "failed: the application is not set up"));
        return true;
    }
    const CommandHandler handler = entry->handler;
    switch (entry->run_on) {
        case RunOn::Main:
            run_task(app, held, call, handler);
            break;
        case RunOn::Task:
            app.runtime().spawn([&app, held = std::move(held), call = std::move(call), handler] {
                run_task(app, held, call, handler);
            });
            break;
        case RunOn::StoreWorker:
            app.runtime().spawn([&app, held = std::move(held), call = std::move(call), handler]() mutable {
                app.runtime().spawn_blocking([&app, held = std::move(held), call = std::move(call), handler] {
                    run_store_work(app, held, call, handler);
                });
            });
            break;
    }
    return true;
}

}  // namespace zelk
