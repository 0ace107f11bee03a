// What the saved library, the results and the clearing operations share:
// reading an item's two arguments, the root held with its configuration,
// loading the inbox inside the frame, and the answer without a snapshot.
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/op_frame.hpp"

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// An inbox item named by the `agent` and `id` arguments.
struct ItemArgs {
    std::string agent;
    std::uint64_t id = 0;
};

// `agent` a JSON string and `id` a non-negative integer, else `bad_args`;
// an id outside 1..9,999,999,999 is `unknown_id`.
Result<ItemArgs> read_item_args(const json& agent, const json& id);

// The root checked and locked, with its configuration loaded.
struct HeldRoot {
    Dir root;
    HeldLock lock;
    InboxConfig config;
};
Result<HeldRoot> hold_store_root(InboxStore& store);

// Loads the frame's inbox at the current time. A sidecar of a newer version
// stops a mutating operation (`sidecar_version`); otherwise the runner
// files are folded in. `now_ms` is the operation's time.
Result<LoadedInbox> load_frame_inbox(const OpContext& ctx);
Result<LoadedInbox> load_frame_inbox(const OpContext& ctx, std::int64_t now_ms);

// The inbox shape around one operation on the loaded inbox: the frame, the
// load (`mutating` as above), the operation, the commit. The generation is
// bumped when `changed` ends true: the commit sets it when it rewrote
// state.json, and an operation sets it for any other change the generation
// guards. Answers the operation's keys.
template <class Op>
Result<json> run_on_inbox(InboxStore& store, const std::string& agent, std::uint64_t id, bool mutating, Op&& op) {
    json keys;
    auto status = run_inbox_frame(store, agent, id, mutating, [&](const OpContext& ctx) -> Result<bool> {
        ZELK_TRY(loaded, load_frame_inbox(ctx));
        LoadedInbox& inbox = loaded;
        ZELK_TRY(out, op(ctx, inbox));
        ZELK_TRY(commit_inbox_state(inbox));
        keys = std::move(out);
        return inbox.changed;
    });
    if (!status) return status.error();
    return keys;
}

// The answer of the commands that carry no snapshot: {"error", "ok": false}
// or the body's keys with "ok": true.
json plain_response(const Result<json>& outcome);

}  // namespace zelk::inbox
