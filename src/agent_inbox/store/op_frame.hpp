// The frame of every Agent Inbox operation on one inbox, the readers of a
// body by reference, the copy command, and the answer of a mutating command.
#pragma once

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelk::inbox {

// What the frame hands to the inner operation. The configuration is the
// frame's; the operation only borrows it.
struct OpContext {
    Dir root;
    std::string agent;
    const InboxConfig& config;
    std::uint64_t id = 0;
    bool must_write_sidecar = false;
    std::shared_ptr<ClipboardAccess> clipboard;
};

// The inner operation answers whether it wrote anything.
using InboxOp = std::function<Result<bool>(const OpContext&)>;

// Gate, root lock, configuration, agent check, inbox lock, the operation,
// inbox unlock, generation bump after a change, root unlock. The error of
// any step up to the operation's, or success: once the operation has
// succeeded its change is on disk, and the bump cannot fail the answer
// (see bump_generation_after_change).
Status run_inbox_frame(InboxStore& store, const std::string& agent, std::uint64_t id, bool must_write_sidecar,
                       const InboxOp& op);

// The answer of a mutating command: {"error", "ok": false} for an error;
// otherwise the operation's keys with "ok": true and a fresh "snapshot".
json command_response(InboxStore& store, const Result<json>& outcome);

// A stored body by reference, with its record (may bump the generation when
// reading folded runner files into an inbox).
Result<BodyRead> read_ref_body(InboxStore& store, const SavedRef& ref);

// The copy command: the answer object for the `ref` argument.
json run_copy(InboxStore& store, const json& ref);

}  // namespace zelk::inbox
