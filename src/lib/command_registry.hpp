// The one table of the page's commands: each command's name, how it runs and
// its handler. The dispatcher and the capability list are both made from it.
#pragma once

#include "agent_inbox/store/store_root.hpp"
#include "platform/platform.hpp"
#include "state/app_state.hpp"

#include <span>
#include <string_view>

namespace zelk {

// Where a command's handler runs.
enum class RunOn {
    Main,         // on the main thread, answered before the call returns
    Task,         // on the worker pool, answered when done
    StoreWorker,  // on a blocking worker (store work), answered when done
};

// What every handler gets, made once per call by the dispatcher: the
// application, its window state and the Agent Inbox store (none when the
// store could not be set up).
struct CommandContext {
    platform::Application& app;
    AppState& state;
    inbox::InboxStore* store;
};

using CommandHandler = void (*)(const CommandContext& context, const platform::CommandCall& call);

// What a command takes: nothing, or named arguments. Either way the page
// sends one JSON object (keys a command does not name are ignored); any
// other payload is refused before the handler runs.
enum class Takes {
    Nothing,
    Arguments,
};

struct CommandEntry {
    std::string_view name;
    RunOn run_on;
    Takes takes;
    CommandHandler handler;
};

// Every command of the program, sorted by name.
std::span<const CommandEntry> command_registry();

// The entry of a command, compared whole, byte for byte; null for any other
// name.
const CommandEntry* find_command(std::string_view name);

}  // namespace zelk
