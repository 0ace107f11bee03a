// Handing items to someone else: approving waiting items for the inbox's
// runner, sending a note or a question back to the agent instead of running
// an item, and choosing who runs an inbox ("me" or a configured runner).
#pragma once

#include "agent_inbox/store/item_states.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::inbox {

// One approval takes 1 to 30 distinct items.
inline constexpr std::size_t kMaxApproveIds = 30;
// A note holds 1 to 4,000 characters once trimmed.
inline constexpr std::size_t kMaxNoteChars = 4'000;
// A note can be taken back for this long after it was sent.
inline constexpr std::int64_t kNoteUndoMs = 300'000;

// Under the inbox's lock: the inbox must be run by a runner (`not_runner`,
// tested before any id), every id a waiting item of the history
// (`unknown_id`, `bad_state`; nothing changes when one fails); the runner
// folders are made private, then each item becomes approved for the
// inbox's runner and leaves the queue. Answers whether state.json was
// rewritten.
Result<bool> approve_items(const OpContext& ctx, std::span<const std::uint64_t> ids, std::int64_t now_ms);

// Under the inbox's lock: a waiting item becomes sent with one more note
// (`kind` "note" or "question", the text already trimmed and checked).
Result<bool> add_note(const OpContext& ctx, std::string_view kind, std::string_view text, std::int64_t now_ms);

// The bodies of `agent_inbox_approve` (answer key `count`),
// `agent_inbox_send_note` and `agent_inbox_set_run_by`: the store's command
// answers.
json run_approve(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& ids,
                 const WallClockMs& now = now_millis);
json run_send_note(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& id,
                   const std::optional<json>& kind, const std::optional<json>& text,
                   const WallClockMs& now = now_millis);
json run_set_run_by(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& run_by,
                    const WallClockMs& now = now_millis);

}  // namespace zelk::inbox
