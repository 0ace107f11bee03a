// The page's Agent Inbox commands. Each handler runs on a blocking worker
// and returns its answer as compact JSON.
#pragma once

#include "platform/args.hpp"
#include "platform/platform.hpp"

#include <string>
#include <string_view>

namespace zelk::inbox {

using CommandHandler = std::string (*)(platform::Application& app, const Args& args);

// The handler of an agent_inbox_* command, or null for another name.
CommandHandler find_command(std::string_view name);

// The answer when the blocking worker itself fails.
inline constexpr const char* kWorkerFailure = R"({"ok":false,"error":"io"})";

}  // namespace zelk::inbox
