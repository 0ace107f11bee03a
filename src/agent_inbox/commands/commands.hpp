// Unit agent_inbox/commands/: the answers of the page's Agent Inbox commands.
// Includes every other unit; no unit includes it.

// The answers of the page's Agent Inbox commands. Each runs on a blocking
// worker and returns its answer as compact JSON; `store` is none when the
// store could not be set up.
#pragma once

#include "agent_inbox/store/store_root.hpp"
#include "base/args.hpp"

#include <string>

namespace zelk::inbox {

// The answer of the commands whose operations are not here yet, and of every
// command when there is no store.
std::string no_store_answer();

std::string copy_answer(InboxStore* store, const Args& args);

// The answer when the blocking worker itself fails.
inline constexpr const char* kWorkerFailure = R"({"error":"io","ok":false})";

}  // namespace zelk::inbox
