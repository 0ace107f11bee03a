/*
 * Ties each command name the page may send to where its handler runs, what payload it takes and
 * the handler itself. The dispatcher finds a call's row with find_command, checks the payload
 * against it and runs the handler on the main thread or a worker. generate_context copies the same
 * names into the page's capability, so a new row makes a command both allowed and callable. Agent
 * Inbox rows run as store work through the shared handlers below; the other rows use small lambdas
 * that pass on just the parts of the context their function needs.
 */
#include "lib/command_registry.hpp"

#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/commands/commands_agents.hpp"
#include "agent_inbox/commands/commands_items.hpp"
#include "agent_inbox/commands/inbox_handlers.hpp"
#include "agent_inbox/drop/store_watcher.hpp"
#include "base/args.hpp"
#include "commands/clipboard_commands.hpp"
#include "commands/file_commands.hpp"
#include "lib/window_commands.hpp"
#include "state/window_ops.hpp"

#include <array>
#include <cstring>

namespace zelk {

namespace {

using platform::CommandCall;
using Ctx = CommandContext;

// The Agent Inbox commands answer with what their store work returns. The
// snapshot is numbered with the watcher's events, so that the events that
// follow it can leave out what it already holds. {"start": true} asks for
// the short form a page starts from; any other payload (the command takes
// no arguments proper) gets the whole snapshot.
void inbox_snapshot(const Ctx& c, const CommandCall& call) {
    // The row says Takes::Nothing, so the dispatcher has already read the whole payload and
    // refused one that is not a JSON object or is over 64 KiB; broken JSON does not reach this
    // parse.
    const Args args = Args::parse(call.args_json);
    const auto start = args.get("start");
    // The type is tested before get<bool>(), so {"start": 1} or {"start": "true"} counts as no
    // request for the short form and gets the whole snapshot.
    const bool short_form = start && start->is_boolean() && start->get<bool>();
    call.responder->resolve(inbox::shown_snapshot_answer(
        c.app, c.store, short_form ? inbox::ShownStore::Form::start : inbox::ShownStore::Form::whole));
}
// Several rows share this handler, so the call is passed on whole: its name is what says which
// command was asked for, and its responder takes the answer.
void inbox_library(const Ctx& c, const CommandCall& call) { inbox::answer_library_call(c.app, c.store, call); }

// A store command answered from its arguments; a payload that is not JSON
// ends the call with the shell's own error and runs nothing.
template <std::string (*Answer)(inbox::InboxStore*, const Args&)>
void inbox_answer(const Ctx& c, const CommandCall& call) {
    const Args args = Args::parse(call.args_json);
    // For Takes::Arguments the dispatcher looks only at the first byte, so a cut-off payload such
    // as {"id": passes there and has to be stopped here, before Answer can touch the store.
    if (auto error = inbox::inbox_payload_error(call.name, args)) return call.responder->reject(*error);
    // The store pointer is null when the store could not be set up, and it is passed on unchecked,
    // so an Answer function has to handle null itself. An exception from it is caught in
    // run_store_work, which then answers with inbox::kWorkerFailure.
    call.responder->resolve(Answer(c.store, args));
}

// Keep the size equal to the number of rows: too many rows do not compile, but too few leave a
// trailing entry with an empty name and a null handler. Handlers are plain function pointers, so a
// lambda here cannot capture; inbox_answer takes its function as a template argument for the same
// reason.
constexpr std::array<CommandEntry, 34> kCommands = {{
    {"agent_inbox_approve", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::approve_answer>},
    {"agent_inbox_attach_result", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_clear_clipboard", RunOn::StoreWorker, Takes::Nothing, inbox_library},
    {"agent_inbox_clear_prompts", RunOn::StoreWorker, Takes::Nothing, inbox_library},
    {"agent_inbox_copy", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::copy_answer>},
    {"agent_inbox_copy_line", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_create_inbox", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::create_inbox_answer>},
    {"agent_inbox_delete_inbox", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::delete_inbox_answer>},
    {"agent_inbox_read_body", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_read_incoming", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_reorder_inboxes", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::reorder_inboxes_answer>},
    {"agent_inbox_save_item", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_saved_remove", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_saved_write", RunOn::StoreWorker, Takes::Arguments, inbox_library},
    {"agent_inbox_send_note", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::send_note_answer>},
    {"agent_inbox_set_avatar", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::set_avatar_answer>},
    {"agent_inbox_set_parked", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::set_parked_answer>},
    {"agent_inbox_set_run_by", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::set_run_by_answer>},
    {"agent_inbox_snapshot", RunOn::StoreWorker, Takes::Nothing, inbox_snapshot},
    {"agent_inbox_step", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::step_answer>},
    {"agent_inbox_update_agent", RunOn::StoreWorker, Takes::Arguments, inbox_answer<inbox::update_agent_answer>},
    {"anim_ready", RunOn::Main, Takes::Arguments, [](const Ctx& c, const CommandCall& call) { anim_ready(c.app, c.state, call); }},
    {"bar_press", RunOn::Main, Takes::Nothing, [](const Ctx& c, const CommandCall& call) { bar_press(c.app, c.state, call); }},
    {"check_for_updates", RunOn::Main, Takes::Nothing, [](const Ctx& c, const CommandCall& call) { check_for_updates(c.app, call); }},
    {"close_panel", RunOn::Main, Takes::Nothing, [](const Ctx& c, const CommandCall& call) { close_panel(c.app, call); }},
    {"get_native_state", RunOn::Main, Takes::Nothing, [](const Ctx& c, const CommandCall& call) { get_native_state(c.state, call); }},
    {"read_clipboard_text", RunOn::Task, Takes::Nothing,
     [](const Ctx& c, const CommandCall& call) { read_clipboard_text(c.app, call); }},
    {"restore_from_shrink", RunOn::Main, Takes::Nothing,
     [](const Ctx& c, const CommandCall& call) { restore_from_shrink(c.app, c.state, call); }},
    {"save_file", RunOn::Task, Takes::Arguments, [](const Ctx& c, const CommandCall& call) { save_file(c.app, call); }},
    {"set_appearance_mode", RunOn::Main, Takes::Arguments,
     [](const Ctx& c, const CommandCall& call) { set_appearance_mode(c.app, c.state, call); }},
    {"set_layout", RunOn::Main, Takes::Arguments, [](const Ctx& c, const CommandCall& call) { set_layout(c.app, c.state, call); }},
    {"set_shortcut", RunOn::Main, Takes::Arguments, [](const Ctx& c, const CommandCall& call) { set_shortcut(c.app, c.state, call); }},
    {"write_clipboard_png", RunOn::Task, Takes::Arguments,
     [](const Ctx& c, const CommandCall& call) { write_clipboard_png(c.app, call); }},
    {"write_clipboard_text", RunOn::Task, Takes::Arguments,
     [](const Ctx& c, const CommandCall& call) { write_clipboard_text(c.app, call); }},
}};

// Names are compared whole, byte for byte: length first, then the bytes.
bool same_name(std::string_view a, std::string_view b) {
    // The sizes must match before memcmp, which reads a.size() bytes from both sides and could
    // otherwise run past the shorter one. It also keeps a prefix from matching: "agent_inbox_copy"
    // has 16 bytes and "agent_inbox_copy_line" has 21.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::span<const CommandEntry> command_registry() { return kCommands; }

// The pointer leads into the static table and stays valid for the whole run, which the dispatcher
// relies on when its worker lambdas keep a reference to the entry.
const CommandEntry* find_command(std::string_view name) {
    // A plain scan from the top, so lookup does not depend on the sorted order. With a duplicate
    // name the first row would win and the later one could not be reached.
    for (const auto& entry : kCommands)
        if (same_name(name, entry.name)) return &entry;
    return nullptr;
}

}  // namespace zelk
