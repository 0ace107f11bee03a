// Each handler reads its keys in its command's order, an absent key and a
// JSON null alike, without testing their types: the bodies answer
// `bad_args` for a value they cannot take.
#include "agent_inbox/commands/commands_items.hpp"

#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/store/approval.hpp"
#include "agent_inbox/store/item_states.hpp"
#include "base/json_write.hpp"

namespace zelk::inbox {

std::string step_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    auto agent = args.get("agent");
    auto id = args.get("id");
    auto action = args.get("action");
    return write_compact(run_step(*store, agent, id, action));
}

std::string approve_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    auto agent = args.get("agent");
    auto ids = args.get("ids");
    return write_compact(run_approve(*store, agent, ids));
}

std::string send_note_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    auto agent = args.get("agent");
    auto id = args.get("id");
    auto kind = args.get("kind");
    auto text = args.get("text");
    return write_compact(run_send_note(*store, agent, id, kind, text));
}

std::string set_run_by_answer(InboxStore* store, const Args& args) {
    if (!store) return no_store_answer();
    auto agent = args.get("agent");
    auto run_by = args.get("runBy");
    return write_compact(run_set_run_by(*store, agent, run_by));
}

}  // namespace zelk::inbox
