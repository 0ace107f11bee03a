#include "lib/dispatcher.hpp"

#include "agent_inbox/commands/commands.hpp"
#include "base/args.hpp"
#include "base/json_read.hpp"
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

// The Agent Inbox's answer to arguments of the wrong shape.
constexpr const char* kBadArgs = R"({"error":"bad_args","ok":false})";
// A command that takes nothing is sent an empty object; a payload larger
// than this is not read.
constexpr std::size_t kNothingCap = 64 * 1024;

enum class Shape { Object, NotAnObject, Unreadable };

// Whether a call's payload is one JSON object. Commands that take arguments
// read the payload themselves (and refuse one that is not JSON), so their
// first byte decides; a command that takes nothing has its whole payload
// read here.
Shape payload_shape(std::string_view payload, Takes takes) {
    const std::size_t first = payload.find_first_not_of(" \t\r\n");
    const bool object = first != std::string_view::npos && payload[first] == '{';
    if (object && takes == Takes::Arguments) return Shape::Object;
    if (payload.size() > kNothingCap) return Shape::NotAnObject;
    auto parsed = parse_json_strict(payload);
    if (!parsed.ok()) return Shape::Unreadable;
    return parsed.value().is_object() ? Shape::Object : Shape::NotAnObject;
}

// Refuses a call whose payload is not one JSON object, before its handler
// runs: nothing is done. The Agent Inbox answers `bad_args`; the other
// commands end the call with the shell's argument error.
bool refused(const CommandEntry& entry, const CommandCall& call) {
    switch (payload_shape(call.args_json, entry.takes)) {
        case Shape::Object:
            return false;
        case Shape::Unreadable:
            call.responder->reject(invalid_payload_error(call.name));
            return true;
        case Shape::NotAnObject:
            if (entry.run_on == RunOn::StoreWorker) call.responder->resolve(kBadArgs);
            else call.responder->reject("invalid args for command `" + call.name + "`: the arguments are not an object");
            return true;
    }
    return true;
}

// Runs a task: one that throws or forgets to answer rejects the call.
void run_task(Application& app, const HeldContext& held, const CommandCall& call, const CommandEntry& entry) {
    const CommandHandler handler = entry.handler;
    try {
        if (refused(entry, call)) return;
        handler(held.context(app), call);
    } catch (const std::exception& e) {
        call.responder->reject(failed(call, std::string("failed: ") + e.what()));
    } catch (...) {
        call.responder->reject(failed(call, "failed"));
    }
    call.responder->reject(failed(call, "gave no answer"));
}

// Runs store work on a blocking worker; its own failure answers `io`.
void run_store_work(Application& app, const HeldContext& held, const CommandCall& call, const CommandEntry& entry) {
    try {
        if (refused(entry, call)) return;
        entry.handler(held.context(app), call);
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
    // Entries live in the registry's static table.
    const CommandEntry& command = *entry;
    switch (command.run_on) {
        case RunOn::Main:
            run_task(app, held, call, command);
            break;
        case RunOn::Task:
            app.runtime().spawn([&app, held = std::move(held), call = std::move(call), &command] {
                run_task(app, held, call, command);
            });
            break;
        case RunOn::StoreWorker:
            app.runtime().spawn([&app, held = std::move(held), call = std::move(call), &command]() mutable {
                app.runtime().spawn_blocking([&app, held = std::move(held), call = std::move(call), &command] {
                    run_store_work(app, held, call, command);
                });
            });
            break;
    }
    return true;
}

}  // namespace zelk
