#include "lib/config.hpp"

#include "build_settings.hpp"


namespace zelk {

const std::vector<std::string_view> kAppCommands = {
    "agent_inbox_approve",        "agent_inbox_attach_result", "agent_inbox_clear_clipboard",
    "agent_inbox_clear_prompts",  "agent_inbox_copy",          "agent_inbox_copy_line",
    "agent_inbox_create_inbox",   "agent_inbox_delete_inbox",  "agent_inbox_read_body",
    "agent_inbox_read_incoming",  "agent_inbox_reorder_inboxes", "agent_inbox_save_item",
    "agent_inbox_saved_remove",   "agent_inbox_saved_write",   "agent_inbox_send_note",
    "agent_inbox_set_avatar",     "agent_inbox_set_parked",    "agent_inbox_set_run_by",
    "agent_inbox_snapshot",       "agent_inbox_step",          "agent_inbox_update_agent",
    "anim_ready",                 "bar_press",                 "check_for_updates",
    "close_panel",                "get_native_state",          "read_clipboard_text",
    "restore_from_shrink",        "save_file",                 "set_appearance_mode",
    "set_layout",                 "set_shortcut",              "write_clipboard_png",
    "write_clipboard_text",
};

std::string content_security_policy() {
    // The IPC transport of the Linux shell is the `ipc:` source.
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
           "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-src 'none'";
}

AppConfig generate_context() {
    AppConfig c;
    c.product_name = "Zelkwork";
    c.version = "1.3.0";
    c.package_name = "zelk-work";
    c.description = "Zelkwork: local-only data tools and an inbox for AI agents' work";
    c.identifier = "app.zelkwork";
    c.scheme = "zelk";

    WindowConfig& w = c.window;
    w.label = "main";
    w.url = "zelk://localhost/index.html";
    w.title = "Zelkwork";
    w.width = 1040;
    w.height = 680;
    w.min_width = 460;
    w.min_height = 480;

    c.csp = content_security_policy();
    c.updater.endpoints = {std::string("https://") + build::update_host +
                           "/tools/zelkwork/updates/latest.json"};
    c.updater.pubkey = build::update_pubkey;
    c.updater.require_signed_version = true;

    for (auto name : kAppCommands) c.capability.emplace_back(name);
    c.capability.emplace_back(kShellEventListen);
    c.capability.emplace_back(kShellEventUnlisten);
    c.capability.emplace_back(kShellStartDragging);
    return c;
}

}  // namespace zelk
