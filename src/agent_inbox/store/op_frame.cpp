/*
 * Runs operations on one inbox under the store's locks and turns their outcome into JSON answers.
 * run_inbox_frame takes the root lock, then the inbox lock, and calls the operation through a
 * callback whose boolean decides whether the generation is bumped. read_ref_body and run_copy
 * build on that frame, and command_response adds a fresh snapshot once the frame has returned.
 * Results leave the callbacks through captured locals, which are read only after the returned
 * status has been checked.
 */
#include "agent_inbox/store/op_frame.hpp"

#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/snapshot.hpp"

namespace zelk::inbox {

namespace {

// Steps 2 to 5: the gate, the root lock and the configuration.
Result<HeldRoot> hold_root(InboxStore& store) { return hold_store_root(store); }

}  // namespace

Status run_inbox_frame(InboxStore& store, const std::string& agent, std::uint64_t id, bool must_write_sidecar,
                       const InboxOp& op) {
    ZELK_TRY(held, hold_root(store));
    const Dir& root = held.root;
    // This comes before the agent is used in a path below. An unconfigured agent and a malformed
    // id give the same answer.
    if (!is_configured_agent(held.config.inboxes, agent) || !is_valid_agent_id(agent)) return InboxError::unknown_id;
    // check_private_dir examines only the last folder of a path, so the two levels are checked one
    // after the other.
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent)}) {
        ZELK_TRY(present, check_private_dir(root, dir));
        if (!present) return InboxError::unknown_id;
    }
    ZELK_TRY(inbox_lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", *store.clock));
    OpContext ctx{root, agent, held.config, id, must_write_sidecar, store.clipboard};
    auto result = op(ctx);
    // Released before the result is looked at, so a failed operation gives up the inbox lock too.
    // The bump below still runs under the root lock.
    inbox_lock.release();
    if (!result) return result.error();
    if (*result) bump_generation_after_change(root);
    // The configuration goes with `held`, then the root lock.
    return {};
}

json command_response(InboxStore& store, const Result<json>& outcome) {
    if (!outcome) {
        json answer = json::object();
        answer["ok"] = false;
        answer["error"] = std::string(error_code_str(outcome.error()));
        return answer;
    }
    json answer = outcome->is_object() ? *outcome : json::object();
    answer["ok"] = true;
    auto value = snapshot_value(load_snapshot(store));
    // A snapshot that fails to load becomes null and leaves "ok" true, since the operation itself
    // has succeeded.
    answer["snapshot"] = value ? std::move(*value) : json(nullptr);
    return answer;
}

Result<BodyRead> read_ref_body(InboxStore& store, const SavedRef& ref) {
    if (ref.kind == RefKind::command) {
        ZELK_TRY(held, hold_root(store));
        ZELK_TRY(commands, check_private_dir(held.root, held.root / "commands"));
        if (!commands || !is_valid_item_id(ref.id)) return InboxError::unknown_id;
        return read_command_body(held.root, ref.id, *store.clock);
    }
    std::optional<BodyRead> out;
    auto status = run_inbox_frame(store, ref.agent, ref.id, false, [&](const OpContext& ctx) -> Result<bool> {
        ZELK_TRY(read, ref.kind == RefKind::pin ? read_pin_body(ctx) : read_item_body(ctx));
        // Taken before the move below empties `read`.
        const bool changed = read.changed;
        out = std::move(read);
        return changed;
    });
    if (!status) return status.error();
    return std::move(*out);
}

json run_copy(InboxStore& store, const json& ref_value) {
    auto ref = parse_saved_ref(ref_value);
    if (!ref) return command_response(store, ref.error());

    // An item is copied inside the frame, by copy_item with the context's clipboard. Other kinds
    // are read first and written to the clipboard after the locks are gone.
    if (ref->kind == RefKind::item) {
        std::string title;
        auto status = run_inbox_frame(store, ref->agent, ref->id, true, [&](const OpContext& ctx) -> Result<bool> {
            ZELK_TRY(copied, copy_item(ctx));
            title = copied.title;
            return copied.changed;
        });
        if (!status) return command_response(store, status.error());
        json answer = json::object();
        answer["title"] = title;
        answer["sentPaste"] = false;
        return command_response(store, answer);
    }

    auto body = read_ref_body(store, *ref);
    if (!body) return command_response(store, body.error());
    // Every lock is released by now.
    if (!store.clipboard || store.clipboard->clipboard_write_text(body->text))
        return command_response(store, InboxError::clipboard);
    json answer = json::object();
    answer["title"] = body->meta.title;
    answer["sentPaste"] = false;
    return command_response(store, answer);
}

}  // namespace zelk::inbox
