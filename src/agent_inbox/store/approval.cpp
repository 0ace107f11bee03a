/*
 * Carries out three commands on an agent's inbox: approving waiting items for a runner, sending a
 * note on an item, and choosing who runs approved items. Each run_ function checks its JSON
 * arguments first, does the work under the store's locks, and turns the result or error into a
 * response. Approvals and notes go through run_inbox_frame, which is handed the operation as a
 * callback; the run-by setting takes its locks itself. The operations load the inbox, test the
 * item states, change entries and queue in memory, and commit last, so a failed check returns
 * before anything is committed.
 */
#include "agent_inbox/store/approval.hpp"

#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/item_entries.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/op_support.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace zelk::inbox {

namespace {

// Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text) {
    // Counts the bytes that are not of the form 10xxxxxx, since UTF-8 uses those only to continue
    // a character. "é" is the bytes C3 A9 and counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A private folder (mode 0700), made when missing; a link or a folder of
// another owner is an error.
Status make_private_folder(const Dir& root, const fs::path& path) {
    ZELK_TRY(present, fix_private_dir(root, path));
    if (!present) ZELK_TRY(ensure_private_dir(root, path));
    return {};
}

// The folders the runner reads approved items from and writes into.
Status make_runner_folders(const Dir& root, std::string_view agent) {
    // Parents come before children, and each level is checked by itself, so a link at an upper
    // level is refused before anything is made beneath it.
    ZELK_TRY(make_private_folder(root, root / "zelk"));
    ZELK_TRY(make_private_folder(root, runner_root_path(root)));
    return make_private_folder(root, runner_dir_path(root, agent));
}

// The ids of an approval: each a non-negative integer (`bad_args`) naming
// an item (`unknown_id`), the first failing one answering; repeats dropped;
// 1 to 30 of them (`bad_args`).
Result<std::vector<std::uint64_t>> approve_ids(const json& ids) {
    // The vector keeps the order of first appearance and the set finds repeats: [5, 3, 5] gives 5,
    // 3. The size limit is tested afterwards, so repeats do not count towards it.
    std::vector<std::uint64_t> distinct;
    std::set<std::uint64_t> seen;
    for (const json& element : ids) {
        ZELK_TRY(raw, unsigned_value(element));
        ZELK_TRY(id, item_id_in_range(raw));
        if (seen.insert(id).second) distinct.push_back(id);
    }
    if (distinct.empty() || distinct.size() > kMaxApproveIds) return InboxError::bad_args;
    return distinct;
}

// The note's text trimmed: 1 to 4,000 characters; an empty one is
// `bad_args`, a longer one `oversize`, the code of every text over its size.
Result<std::string> note_text(const std::string& text) {
    const std::string_view trimmed = trim_space(text);
    const std::size_t chars = scalar_count(trimmed);
    if (chars == 0) return InboxError::bad_args;
    if (chars > kMaxNoteChars) return InboxError::oversize;
    return std::string(trimmed);
}

// Setting the run-by of an inbox whose folders are there, under its lock.
Result<bool> set_run_by_in_inbox(const OpContext& ctx, const std::string& run_by, std::int64_t now_ms) {
    ZELK_TRY(loaded, load_frame_inbox(ctx, now_ms));
    LoadedInbox& inbox = loaded;
    inbox.sidecar.run_by = run_by;
    ZELK_TRY(commit_inbox_state(inbox));
    return inbox.changed;
}

// Setting the run-by of an agent without an inbox folder: its record alone,
// written only when it changes, under the root lock alone.
Status set_run_by_alone(const Dir& root, const std::string& agent, const std::string& run_by,
                        const InboxConfig& config) {
    ZELK_TRY(load, load_sidecar(root, agent, config.runners));
    if (load.newer) return InboxError::sidecar_version;
    load.sidecar.run_by = run_by;
    // Compares with the copy taken at load, so setting the value already stored writes nothing.
    if (!sidecar_changed(load.copy.get(), load.sidecar)) return {};
    return write_sidecar(root, agent, load.sidecar);
}

// Takes the hold on the store root before the inbox lock. The agent is validated before its name
// becomes part of a path.
Status set_run_by_locked(InboxStore& store, const std::string& agent, const std::string& run_by,
                         const WallClockMs& now) {
    ZELK_TRY(held, hold_store_root(store));
    const Dir& root = held.root;
    const InboxConfig& config = held.config;
    if (!is_configured_agent(config.inboxes, agent) || !is_valid_agent_id(agent)) return InboxError::unknown_id;
    // "me" is accepted without being a configured runner; approve_items refuses to approve while
    // it is set.
    if (run_by != "me" && !is_configured_agent(config.runners, run_by)) return InboxError::bad_args;
    // The parent folder is checked before the agent's own. If either is absent there is no place
    // for an inbox lock, and the sidecar is changed under the root hold alone.
    for (const fs::path& dir : {root / "inboxes", inbox_dir_path(root, agent)}) {
        ZELK_TRY(present, check_private_dir(root, dir));
        if (!present) return set_run_by_alone(root, agent, run_by, config);
    }
    ZELK_TRY(inbox_lock, acquire_lock(root, inbox_dir_path(root, agent) / ".lock", *store.clock));
    const OpContext ctx{root, agent, config, 0, true, store.clipboard};
    auto changed = set_run_by_in_inbox(ctx, run_by, now());
    // Released before the result is looked at, so the error return and the generation bump both
    // happen without the inbox lock, while the root is still held.
    inbox_lock.release();
    if (!changed) return changed.error();
    if (*changed) bump_generation_after_change(root);
    return {};
}

}  // namespace

// Works in two passes: each id is checked before an entry is changed, so one item that is not
// waiting fails the whole approval and leaves the others as they were.
Result<bool> approve_items(const OpContext& ctx, std::span<const std::uint64_t> ids, std::int64_t now_ms) {
    ZELK_TRY(loaded, load_frame_inbox(ctx, now_ms));
    LoadedInbox& inbox = loaded;
    if (inbox.sidecar.run_by == "me") return InboxError::not_runner;
    for (std::uint64_t id : ids) {
        ZELK_TRY(find_item_meta(inbox, id));
        if (effective_state(&inbox.sidecar, inbox.queue_ids, id) != ItemState::waiting) return InboxError::bad_state;
    }
    // Made before the states change, so a folder that cannot be created ends the call with the
    // items still waiting.
    ZELK_TRY(make_runner_folders(ctx.root, ctx.agent));
    const std::string now = format_timestamp_ms(inbox.loaded_at);
    for (std::uint64_t id : ids) {
        ZELK_TRY(entry, set_item_state(inbox, id, ItemState::approved));
        entry->approved_at = now;
        // The runner is copied into the entry, so a later change of the inbox setting does not
        // alter who was chosen for this item.
        entry->run_by = inbox.sidecar.run_by;
    }
    dequeue_all(inbox, std::set<std::uint64_t>(ids.begin(), ids.end()));
    ZELK_TRY(commit_inbox_state(inbox));
    return inbox.changed;
}

Result<bool> add_note(const OpContext& ctx, std::string_view kind, std::string_view text, std::int64_t now_ms) {
    ZELK_TRY(loaded, load_frame_inbox(ctx, now_ms));
    LoadedInbox& inbox = loaded;
    ZELK_TRY(find_item_meta(inbox, ctx.id));
    if (effective_state(&inbox.sidecar, inbox.queue_ids, ctx.id) != ItemState::waiting) return InboxError::bad_state;
    ZELK_TRY(entry, set_item_state(inbox, ctx.id, ItemState::sent));
    // Both stamps count from the load time; the second lies kNoteUndoMs after the first.
    entry->notes.push_back(Note{std::string(kind), std::string(text), format_timestamp_ms(inbox.loaded_at),
                                format_timestamp_ms(inbox.loaded_at + kNoteUndoMs)});
    dequeue(inbox, ctx.id);
    ZELK_TRY(commit_inbox_state(inbox));
    return inbox.changed;
}

json run_approve(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& ids,
                 const WallClockMs& now) {
    // The lambda is called at once. It gives ZELK_TRY a function to return from, so that errors
    // and answers alike reach command_response.
    auto outcome = [&]() -> Result<json> {
        ZELK_TRY(name, string_arg(agent));
        if (!ids || !ids->is_array() || ids->empty()) return InboxError::bad_args;
        ZELK_TRY(distinct, approve_ids(*ids));
        const InboxOp op = [&](const OpContext& ctx) { return approve_items(ctx, distinct, now()); };
        // The item id is passed as 0 because the approval concerns a list; approve_items reads the
        // captured ids and not ctx.id.
        ZELK_TRY(run_inbox_frame(store, name, 0, true, op));
        json answer = json::object();
        // Counts distinct ids: a request for [5, 5, 3] answers 2.
        answer["count"] = distinct.size();
        return answer;
    }();
    return command_response(store, outcome);
}

json run_send_note(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& id,
                   const std::optional<json>& kind, const std::optional<json>& text, const WallClockMs& now) {
    auto outcome = [&]() -> Result<json> {
        // A missing argument becomes JSON null, so read_item_args does the checking for absent and
        // wrong values alike.
        ZELK_TRY(item, read_item_args(agent.value_or(json()), id.value_or(json())));
        ZELK_TRY(kind_text, string_arg(kind));
        if (kind_text != "note" && kind_text != "question") return InboxError::bad_args;
        ZELK_TRY(raw_text, string_arg(text));
        ZELK_TRY(trimmed, note_text(raw_text));
        const InboxOp op = [&](const OpContext& ctx) { return add_note(ctx, kind_text, trimmed, now()); };
        ZELK_TRY(run_inbox_frame(store, item.agent, item.id, true, op));
        return json::object();
    }();
    return command_response(store, outcome);
}

json run_set_run_by(InboxStore& store, const std::optional<json>& agent, const std::optional<json>& run_by,
                    const WallClockMs& now) {
    auto outcome = [&]() -> Result<json> {
        ZELK_TRY(name, string_arg(agent));
        ZELK_TRY(runner, string_arg(run_by));
        // Does not use run_inbox_frame, because the setting can also be stored for an agent that
        // has no inbox folder yet.
        ZELK_TRY(set_run_by_locked(store, name, runner, now));
        return json::object();
    }();
    return command_response(store, outcome);
}

}  // namespace zelk::inbox
