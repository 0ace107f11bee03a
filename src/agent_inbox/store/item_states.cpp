/*
 * Turns the raw arguments of a step command into one state change of one item and commits it.
 * run_step checks the arguments and hands an operation to the inbox frame; that operation loads
 * the inbox, lets change_for_step test the current state and edit queue and entry in memory, then
 * commits. Files are removed only after the commit, from a small note that change_for_step fills
 * in. An error at any point before the commit returns early, which drops the edited inbox without
 * committing it.
 */
#include "agent_inbox/store/item_states.hpp"

#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/item_entries.hpp"
#include "agent_inbox/store/op_support.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace zelk::inbox {

namespace {

constexpr std::array<std::pair<std::string_view, StepAction>, 6> kStepActions = {{
    {"done", StepAction::done},
    {"reopen", StepAction::reopen},
    {"undo_note", StepAction::undo_note},
    {"take_back", StepAction::take_back},
    {"discard", StepAction::discard},
    {"remove_result", StepAction::remove_result},
}};

// What a step leaves to remove once the record no longer names it.
struct FilesAfterCommit {
    // Set by take_back and discard, the two steps that withdraw an item from a runner.
    bool runner_files = false;
    std::optional<fs::path> result_file;
};

// Back to the queue as waiting; the runner fields cleared.
Status return_to_queue(LoadedInbox& inbox, std::uint64_t id) {
    // Requeueing goes first because it can fail with queue_cap; the entry then still has its old
    // state and runner fields.
    ZELK_TRY(requeue(inbox, id));
    ZELK_TRY(entry, set_item_state(inbox, id, ItemState::waiting));
    entry->run_by.reset();
    entry->approved_at.reset();
    entry->running_at.reset();
    return {};
}

// Looks at the newest note only. The limit is exclusive: with undoable_until at 5000 ms, a now of
// 4999 passes and 5000 does not. A time that does not parse counts as expired.
bool note_undoable(const Entry* entry, std::int64_t now_ms) {
    if (!entry || entry->notes.empty()) return false;
    auto until = parse_rfc3339_ms(entry->notes.back().undoable_until);
    return until && *until > now_ms;
}

// The change of one step in memory; `bad_state` when the item's state does
// not allow it.
Status change_for_step(LoadedInbox& inbox, std::uint64_t id, StepAction action, FilesAfterCommit& files) {
    // The state is worked out from sidecar and queue together, and entry may be null for an item
    // that has none, so the cases below test it before use.
    const ItemState state = effective_state(&inbox.sidecar, inbox.queue_ids, id);
    const Entry* entry = get_entry(inbox.sidecar.items, id);
    switch (action) {
        case StepAction::done: {
            if (state != ItemState::waiting && state != ItemState::copied) return InboxError::bad_state;
            ZELK_TRY(e, set_item_state(inbox, id, ItemState::done));
            e->done_at = format_timestamp_ms(inbox.loaded_at);
            dequeue(inbox, id);
            return {};
        }
        case StepAction::reopen: {
            // A done item that still holds a result cannot be reopened; remove_result moves it to
            // copied instead.
            if (state != ItemState::done || (entry && entry->result)) return InboxError::bad_state;
            ZELK_TRY(requeue(inbox, id));
            ZELK_TRY(e, set_item_state(inbox, id, ItemState::waiting));
            e->done_at.reset();
            return {};
        }
        case StepAction::undo_note: {
            if (state != ItemState::sent || !note_undoable(entry, inbox.loaded_at)) return InboxError::bad_state;
            ZELK_TRY(requeue(inbox, id));
            ZELK_TRY(e, set_item_state(inbox, id, ItemState::waiting));
            // note_undoable has refused an empty list above, so there is a last note to drop.
            e->notes.pop_back();
            return {};
        }
        case StepAction::take_back: {
            if (state != ItemState::approved && state != ItemState::running) return InboxError::bad_state;
            ZELK_TRY(return_to_queue(inbox, id));
            files.runner_files = true;
            return {};
        }
        case StepAction::discard: {
            if (state != ItemState::review) return InboxError::bad_state;
            ZELK_TRY(return_to_queue(inbox, id));
            // return_to_queue has made the entry, so at() finds it; review_at is the one field of
            // this step it does not clear.
            inbox.sidecar.items.at(id).review_at.reset();
            files.runner_files = true;
            return {};
        }
        case StepAction::remove_result: {
            if (!entry || !entry->result) return InboxError::bad_state;
            // Checked before the entry changes, so a failing results folder leaves the record as
            // it was.
            ZELK_TRY(results_present, check_results_dir(inbox.root, inbox.agent));
            // Copied, because the reset below destroys the result that holds it, and the file name
            // still needs it.
            const std::string ext = entry->result->ext;
            Entry* e = nullptr;
            if (state == ItemState::done) {
                ZELK_TRY(moved, set_item_state(inbox, id, ItemState::copied));
                e = moved;
            } else {
                // Outside done the state stays as it is; the entry is only refreshed.
                ZELK_TRY(ensure_entry(inbox, id));
                e = get_entry(inbox.sidecar.items, id);
            }
            e->result.reset();
            if (results_present) files.result_file = result_file_path(inbox.root, inbox.agent, id, ext);
            return {};
        }
    }
    return InboxError::bad_state;
}

}  // namespace

std::optional<StepAction> step_action_from(std::string_view text) {
    // Exact, case-sensitive match: "done" is found, "Done" gives none.
    for (const auto& [name, action] : kStepActions)
        if (name == text) return action;
    return std::nullopt;
}

Result<std::string> string_arg(const std::optional<json>& value) {
    if (!value || !value->is_string()) return InboxError::bad_args;
    return value->get<std::string>();
}

Result<std::uint64_t> unsigned_arg(const std::optional<json>& value) {
    if (!value) return InboxError::bad_args;
    return unsigned_value(*value);
}

Result<std::uint64_t> unsigned_value(const json& value) {
    auto number = json_unsigned(value);
    if (!number) return InboxError::bad_args;
    return *number;
}

Result<std::uint64_t> item_id_in_range(std::uint64_t id) {
    if (!is_valid_item_id(id)) return InboxError::unknown_id;
    return id;
}

Status requeue(LoadedInbox& inbox, std::uint64_t id) {
    if (std::find(inbox.history_ids.begin(), inbox.history_ids.end(), id) == inbox.history_ids.end())
        return InboxError::unknown_id;
    auto& queue = inbox.queue_ids;
    // Tested before the cap, so an item already queued succeeds even when the queue is full, and
    // state_dirty stays untouched.
    if (std::find(queue.begin(), queue.end(), id) != queue.end()) return {};
    if (queue.size() >= kQueueCap) return InboxError::queue_cap;
    // Inserts before the first larger id: 7 into 3, 5, 9 gives 3, 5, 7, 9. An id above all others
    // goes to the end.
    queue.insert(std::find_if(queue.begin(), queue.end(), [id](std::uint64_t q) { return q > id; }), id);
    inbox.state_dirty = true;
    return {};
}

Result<bool> apply_step_action(const OpContext& ctx, StepAction action, std::int64_t now_ms) {
    ZELK_TRY(loaded, load_frame_inbox(ctx, now_ms));
    LoadedInbox& inbox = loaded;
    ZELK_TRY(find_item_meta(inbox, ctx.id));
    FilesAfterCommit files;
    ZELK_TRY(change_for_step(inbox, ctx.id, action, files));
    // The commit precedes the removals: if it fails, the files that the stored record still names
    // are left in place.
    ZELK_TRY(commit_inbox_state(inbox));
    // The record names them no longer; a file that stays behind is swept by
    // the next load's reconciliation.
    if (files.runner_files) remove_runner_files(ctx.root, ctx.agent, ctx.id);
    if (files.result_file) (void)remove_file_checked(ctx.root, *files.result_file);
    return inbox.changed;
}

json run_step(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& id,
              const std::optional<json>& action, const WallClockMs& now) {
    // The lambda gives the early returns of ZELK_TRY a place to land, so errors and success both
    // go through command_response.
    auto outcome = [&]() -> Result<json> {
        ZELK_TRY(name, string_arg(agent));
        ZELK_TRY(raw_id, unsigned_arg(id));
        ZELK_TRY(action_text, string_arg(action));
        // The range is checked before the action's name, so id 0 with an unknown action answers
        // unknown_id, not bad_args.
        ZELK_TRY(item, item_id_in_range(raw_id));
        auto step = step_action_from(action_text);
        if (!step) return InboxError::bad_args;
        // now() is called when the frame runs the operation, not when the lambda is built.
        const InboxOp op = [&](const OpContext& ctx) { return apply_step_action(ctx, *step, now()); };
        ZELK_TRY(run_inbox_frame(store, name, item, true, op));
        return json::object();
    }();
    return command_response(store, outcome);
}

}  // namespace zelk::inbox
