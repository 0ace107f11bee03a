/*
 * Holds the steps that inbox operations share before and after their own work. The root is locked
 * before its configuration is read, the frame's context then drives the loading of an inbox, and
 * plain_response turns the outcome into an answer.
 */
#include "agent_inbox/store/op_support.hpp"

#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/timefmt.hpp"

namespace zelk::inbox {

Result<ItemArgs> read_item_args(const json& agent, const json& id) {
    if (!agent.is_string()) return InboxError::bad_args;
    auto n = json_unsigned(id);
    if (!n) return InboxError::bad_args;
    if (!is_valid_item_id(*n)) return InboxError::unknown_id;
    return ItemArgs{agent.get<std::string>(), *n};
}

Result<HeldRoot> hold_store_root(InboxStore& store) {
    ZELK_TRY(locked, lock_store_root(store));
    ZELK_TRY(config, load_config(locked.root));
    // Members are destroyed in reverse order: the configuration, the lock, then the root folder
    // the lock was taken in.
    return HeldRoot{std::move(locked.root), std::move(locked.lock), std::move(config)};
}

Result<LoadedInbox> load_frame_inbox(const OpContext& ctx) { return load_frame_inbox(ctx, now_millis()); }

Result<LoadedInbox> load_frame_inbox(const OpContext& ctx, std::int64_t now_ms) {
    ZELK_TRY(loaded, load_inbox(ctx.root, ctx.agent, ctx.config.runners, now_ms));
    if (loaded.sidecar_newer) {
        // A reading operation goes on with a newer sidecar, but the runner files are then not
        // folded in.
        if (ctx.must_write_sidecar) return InboxError::sidecar_version;
    } else {
        reconcile_runner_files(loaded);
    }
    return loaded;
}

json plain_response(const Result<json>& outcome) {
    json answer = json::object();
    if (!outcome) {
        answer["ok"] = false;
        answer["error"] = std::string(error_code_str(outcome.error()));
        return answer;
    }
    if (outcome->is_object()) answer = *outcome;
    answer["ok"] = true;
    return answer;
}

}  // namespace zelk::inbox
