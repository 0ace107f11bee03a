// The answers of the page's item commands: the step actions, approval,
// notes to the agent and who runs an inbox. Each runs on a blocking worker
// and returns its answer as compact JSON; `store` is none when the store
// could not be set up.
#pragma once

#include "agent_inbox/store/store_root.hpp"
#include "base/args.hpp"

#include <string>

namespace zelk::inbox {

std::string step_answer(InboxStore* store, const Args& args);
std::string approve_answer(InboxStore* store, const Args& args);
std::string send_note_answer(InboxStore* store, const Args& args);
std::string set_run_by_answer(InboxStore* store, const Args& args);

}  // namespace zelk::inbox
