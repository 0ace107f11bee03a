// The item state machine of an inbox: putting an item back into the queue,
// the step actions of the `agent_inbox_step` command, and the argument
// readers that the item commands share.
//
// Every operation loads one inbox under the root lock and the inbox's lock,
// changes it in memory, commits it, and answers whether the commit rewrote
// the inbox's state.json (the store's generation follows that flag).
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/op_frame.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::inbox {

// At most this many items wait in an inbox's queue.
inline constexpr std::size_t kQueueCap = 30;

// The wall time of an operation in milliseconds since 1970, read once when
// the inbox is loaded. Tests pass a fixed time.
using WallClockMs = std::function<std::int64_t()>;

enum class StepAction : std::uint8_t { done, reopen, undo_note, take_back, discard, remove_result };

std::optional<StepAction> step_action_from(std::string_view text);

// ------------------------------------------------------------ arguments
// A command's argument as the handler read it: none for an absent key or a
// JSON null.

// A JSON string, else `bad_args`.
Result<std::string> string_arg(const std::optional<json>& value);
// A JSON number that is a non-negative integer, else `bad_args`.
Result<std::uint64_t> unsigned_arg(const std::optional<json>& value);
Result<std::uint64_t> unsigned_value(const json& value);
// An unsigned value that names an item: 1 to 9,999,999,999, else `unknown_id`.
Result<std::uint64_t> item_id_in_range(std::uint64_t id);

// ------------------------------------------------------------ the steps

// Puts a history item back into the queue at its ascending place; nothing
// changes when it is queued already. Errors: `unknown_id` (not in the
// history), `queue_cap` (30 queued).
Status requeue(LoadedInbox& inbox, std::uint64_t id);

// One step on the item `ctx.id`, under the inbox's lock: the new state, the
// commit, then the runner or result files the record no longer names.
// Answers whether state.json was rewritten.
Result<bool> apply_step_action(const OpContext& ctx, StepAction action, std::int64_t now_ms);

// The body of `agent_inbox_step`: the store's command answer.
json run_step(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& id,
              const std::optional<json>& action, const WallClockMs& now = now_millis);

}  // namespace zelk::inbox
