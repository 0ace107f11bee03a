// The page's Agent Inbox commands. The snapshot and the copy run on the
// real store; the commands whose operations are not here yet answer that
// there is no store.
#include "agent_inbox/commands.hpp"

#include "agent_inbox/op_frame.hpp"
#include "agent_inbox/snapshot.hpp"
#include "agent_inbox/store_root.hpp"

#include <array>
#include <utility>

namespace zelk::inbox {

namespace {

std::string no_store(platform::Application&, const Args&) {
    return R"({"ok":false,"error":"no_store"})";
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string snapshot(platform::Application& app, const Args&) {
    auto store = app.state<InboxStore>();
    Snapshot snap = store ? load_snapshot(*store) : failed_snapshot(InboxError::no_store);
    if (auto text = serialize_snapshot(snap)) return *text;
    return *serialize_snapshot(failed_snapshot(InboxError::io));
}

std::string copy(platform::Application& app, const Args& args) {
    auto store = app.state<InboxStore>();
    if (!store) return no_store(app, args);
    return compact(run_copy(*store, args.get("ref").value_or(json(nullptr))));
}

constexpr std::array<std::pair<std::string_view, CommandHandler>, 21> kCommands = {{
    {"agent_inbox_approve", no_store},
    {"agent_inbox_attach_result", no_store},
    {"agent_inbox_clear_clipboard", no_store},
    {"agent_inbox_clear_prompts", no_store},
    {"agent_inbox_copy", copy},
    {"agent_inbox_copy_line", no_store},
    {"agent_inbox_create_inbox", no_store},
    {"agent_inbox_delete_inbox", no_store},
    {"agent_inbox_read_body", no_store},
    {"agent_inbox_read_incoming", no_store},
    {"agent_inbox_reorder_inboxes", no_store},
    {"agent_inbox_save_item", no_store},
    {"agent_inbox_saved_remove", no_store},
    {"agent_inbox_saved_write", no_store},
    {"agent_inbox_send_note", no_store},
    {"agent_inbox_set_avatar", no_store},
    {"agent_inbox_set_parked", no_store},
    {"agent_inbox_set_run_by", no_store},
    {"agent_inbox_snapshot", snapshot},
    {"agent_inbox_step", no_store},
    {"agent_inbox_update_agent", no_store},
}};

}  // namespace

CommandHandler find_command(std::string_view name) {
    for (const auto& [n, handler] : kCommands)
        if (n == name) return handler;
    return nullptr;
}

}  // namespace zelk::inbox
