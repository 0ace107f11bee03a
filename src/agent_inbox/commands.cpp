// Until the store is wired to the page, every Agent Inbox command answers
// that there is no store.
#include "agent_inbox/commands.hpp"

#include <array>
#include <utility>

namespace zelk::inbox {

namespace {

std::string no_store(platform::Application&, const Args&) {
    return R"({"ok":false,"error":"no_store"})";
}

std::string snapshot(platform::Application&, const Args&) {
    return R"({"available":false,"reason":"no_store","generation":0,"runners":[],"inboxes":[],"saved":[]})";
}

constexpr std::array<std::pair<std::string_view, CommandHandler>, 21> kCommands = {{
    {"agent_inbox_approve", no_store},
    {"agent_inbox_attach_result", no_store},
    {"agent_inbox_clear_clipboard", no_store},
    {"agent_inbox_clear_prompts", no_store},
    {"agent_inbox_copy", no_store},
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
