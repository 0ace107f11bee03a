// The answers of the page's agent commands: create, rename, reorder, park,
// delete and the avatar. Each runs on a blocking worker with the call's
// arguments and returns the store's command answer as compact JSON; `store`
// is none when the store could not be set up.
#pragma once

#include "agent_inbox/store/store_root.hpp"
#include "base/args.hpp"

#include <string>

namespace zelk::inbox {

std::string create_inbox_answer(InboxStore* store, const Args& args);
std::string update_agent_answer(InboxStore* store, const Args& args);
std::string reorder_inboxes_answer(InboxStore* store, const Args& args);
std::string set_parked_answer(InboxStore* store, const Args& args);
std::string delete_inbox_answer(InboxStore* store, const Args& args);
std::string set_avatar_answer(InboxStore* store, const Args& args);

}  // namespace zelk::inbox
