/*
 * Answers the library, results and clearing commands from one table that lists the keys of each
 * Agent Inbox command. A call is parsed, refused if its payload is not JSON and the command reads
 * keys, then its values are collected in table order and passed by position to the operation. The
 * table order and the indexes used in the dispatch must therefore change together. Clearing
 * prompts with a store, and clearing the clipboard without one, take their own paths.
 */
#include "agent_inbox/commands/inbox_handlers.hpp"

#include "agent_inbox/commands/commands.hpp"
#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/results.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "base/json_write.hpp"

#include <array>

namespace zelk::inbox {

namespace {

// One command and its keys. The array has room for the longest list, so count marks where the used
// slots end: a row with only "ref" has count 1 and six empty slots that must not be read as keys.
struct KeyRow {
    std::string_view name;
    std::array<std::string_view, 7> keys;
    std::size_t count;
};

// The 21 commands and the keys each reads, in the order they are read.
constexpr std::array<KeyRow, 21> kKeys = {{
    {"agent_inbox_snapshot", {}, 0},
    {"agent_inbox_read_body", {"ref"}, 1},
    {"agent_inbox_copy", {"ref"}, 1},
    {"agent_inbox_step", {"agent", "id", "action"}, 3},
    {"agent_inbox_approve", {"agent", "ids"}, 2},
    {"agent_inbox_send_note", {"agent", "id", "kind", "text"}, 4},
    {"agent_inbox_attach_result", {"agent", "id", "text", "ext", "source", "redaction", "approve"}, 7},
    {"agent_inbox_copy_line", {"agent", "id"}, 2},
    {"agent_inbox_read_incoming", {"agent", "id"}, 2},
    {"agent_inbox_set_run_by", {"agent", "runBy"}, 2},
    {"agent_inbox_save_item", {"agent", "id"}, 2},
    {"agent_inbox_saved_write", {"ref", "title", "body"}, 3},
    {"agent_inbox_saved_remove", {"ref"}, 1},
    {"agent_inbox_clear_prompts", {}, 0},
    {"agent_inbox_clear_clipboard", {}, 0},
    {"agent_inbox_create_inbox", {"name"}, 1},
    {"agent_inbox_update_agent", {"agent", "name"}, 2},
    {"agent_inbox_reorder_inboxes", {"order"}, 1},
    {"agent_inbox_set_parked", {"agent", "parked"}, 2},
    {"agent_inbox_delete_inbox", {"agent"}, 1},
    {"agent_inbox_set_avatar", {"agent", "avatar", "png"}, 3},
}};

// Picks the operation by name. The indexes into v are not checked: they rely on read_inbox_args
// having made one value per table key, so saved_write finds ref, title and body at 0, 1 and 2.
json library_value(std::string_view name, InboxStore& store, std::vector<json> v) {
    if (name == "agent_inbox_read_body") return run_read_body(store, v[0]);
    if (name == "agent_inbox_attach_result") {
        // The operation receives the seven values as one object (the text,
        // up to 2 MiB, moved rather than copied).
        json packed = json::object();
        // The table's own names become the object's keys, so a key renamed there also changes what
        // the operation receives here.
        const auto keys = inbox_command_keys(name);
        for (std::size_t i = 0; i < keys.size(); ++i) packed[std::string(keys[i])] = std::move(v[i]);
        return run_attach_result(store, packed);
    }
    if (name == "agent_inbox_copy_line") return run_copy_line(store, v[0], v[1]);
    if (name == "agent_inbox_read_incoming") return run_read_incoming(store, v[0], v[1]);
    if (name == "agent_inbox_save_item") return run_save_item(store, v[0], v[1]);
    if (name == "agent_inbox_saved_write") return run_saved_write(store, v[0], v[1], v[2]);
    if (name == "agent_inbox_saved_remove") return run_saved_remove(store, v[0]);
    if (name == "agent_inbox_clear_prompts") return run_clear_prompts(store);
    if (name == "agent_inbox_clear_clipboard") return run_clear_clipboard(store.clipboard.get());
    // Reached by any name not handled above, including table commands that are answered elsewhere,
    // such as agent_inbox_step.
    return plain_response(InboxError::io);
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and nothing is
// copied.
std::span<const std::string_view> inbox_command_keys(std::string_view name) {
    for (const auto& row : kKeys)
        if (row.name == name) return std::span<const std::string_view>(row.keys.data(), row.count);
    return {};
}

std::optional<std::string> inbox_payload_error(std::string_view name, const Args& args) {
    const auto keys = inbox_command_keys(name);
    // A command without keys goes ahead even when its payload cannot be parsed, since it would
    // read nothing from it.
    if (args.valid() || keys.empty()) return std::nullopt;
    return invalid_arg_error(name, keys.front(), "the payload is not JSON");
}

std::vector<json> read_inbox_args(std::string_view name, const Args& args) {
    std::vector<json> values;
    for (std::string_view key : inbox_command_keys(name)) {
        // A null is pushed for an absent key rather than skipping it, so later values keep their
        // positions: agent_inbox_set_avatar without "avatar" still has "png" at index 2.
        const json* value = args.find(key);
        values.push_back(value ? *value : json(nullptr));
    }
    return values;
}

std::string library_answer(std::string_view name, InboxStore& store, const Args& args) {
    return write_compact(library_value(name, store, read_inbox_args(name, args)));
}

void answer_library_call(platform::Application& app, InboxStore* store, const platform::CommandCall& call) {
    const Args args = Args::parse(call.args_json);
    // The payload is judged before the store, so a malformed call is rejected even when there is
    // no store; a missing store is a resolved answer instead.
    if (auto error = inbox_payload_error(call.name, args)) return call.responder->reject(*error);
    if (store && call.name == "agent_inbox_clear_prompts") {
        // The files Clear prompts set aside are removed after the answer,
        // on this worker, outside the store's locks.
        SetAside aside;
        call.responder->resolve(write_compact(run_clear_prompts(*store, aside)));
        return;
    }
    if (store) return call.responder->resolve(library_answer(call.name, *store, args));
    if (call.name == "agent_inbox_clear_clipboard") {
        // Clearing the clipboard reads only the clipboard member, so a temporary store with
        // nothing else set is enough to reuse the ordinary path.
        InboxStore bare;
        bare.clipboard = make_app_clipboard(app);
        return call.responder->resolve(library_answer(call.name, bare, args));
    }
    call.responder->resolve(no_store_answer());
}

}  // namespace zelk::inbox
