/*
 * Answers the page's commands that create, rename, reorder, park, delete and picture agent
 * inboxes. Each function wraps one store operation in a lambda and hands it to the shared
 * template, which checks for a store, runs the operation, turns its outcome into the command
 * response and writes that as compact JSON. Argument values go to the operation as they were
 * looked up, so judging a missing or ill-typed one is left to the operation.
 */
#include "agent_inbox/commands/commands_agents.hpp"

#include "agent_inbox/agents/agents.hpp"
#include "agent_inbox/agents/inbox_lifecycle.hpp"
#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/store/op_frame.hpp"
#include "base/json_write.hpp"

namespace zelk::inbox {

namespace {

// The store's command answer of an operation, as the page receives it.
template <class Operation>
std::string answer(InboxStore* store, Operation&& operation) {
    // Checked before the lambda is called, because every lambda takes the store by reference and a
    // null pointer must not be dereferenced.
    if (!store) return no_store_answer();
    return write_compact(command_response(*store, operation(*store)));
}

}  // namespace

std::string create_inbox_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) { return run_create_inbox(s, args.get("name")); });
}

std::string update_agent_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) { return run_update_agent(s, args.get("agent"), args.get("name")); });
}

std::string reorder_inboxes_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) { return run_reorder_inboxes(s, args.get("order")); });
}

std::string set_parked_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) { return run_set_parked(s, args.get("agent"), args.get("parked")); });
}

std::string delete_inbox_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) { return run_delete_inbox(s, args.get("agent")); });
}

std::string set_avatar_answer(InboxStore* store, const Args& args) {
    return answer(store, [&](InboxStore& s) {
        return run_set_avatar(s, args.get("agent"), args.get("avatar"), args.get("png"));
    });
}

}  // namespace zelk::inbox
