/*
 * Writes a loaded inbox back to its files. A dirty state first has its history trimmed, then the
 * sidecar and state.json are written, and only after both succeed are the trimmed items' files
 * removed. The ids to remove wait in `pruned_ids`, so a failed write leaves them for a later
 * commit.
 */
#include "agent_inbox/inbox_commit.hpp"

#include "agent_inbox/atomic_write.hpp"
#include "agent_inbox/timefmt.hpp"

#include <algorithm>

namespace zelk::inbox {

namespace {

// Whether the entry keeps its item in the history.
bool entry_keeps(const Entry& e, std::int64_t loaded_at) {
    if (e.state == ItemState::approved || e.state == ItemState::running || e.state == ItemState::review)
        return true;
    if (e.result && !e.result->line_copied_at) return true;
    if (e.state == ItemState::sent && !e.notes.empty()) {
        auto until = parse_rfc3339_ms(e.notes.back().undoable_until);
        if (until && *until > loaded_at) return true;
    }
    // A time that does not parse keeps nothing, while one later than `loaded_at` gives a negative
    // age and so counts as recent.
    if (auto at = parse_rfc3339_ms(e.state_at); at && loaded_at - *at < kRecentChangeMs) return true;
    return false;
}

}  // namespace

void prune_history(LoadedInbox& inbox) {
    // Queued items neither count towards `kHistoryKeep` nor can be pruned.
    const std::set<std::uint64_t> queue(inbox.queue_ids.begin(), inbox.queue_ids.end());
    const auto candidates = ids_not_in(inbox.history_ids, queue);
    if (candidates.size() <= kHistoryKeep) return;
    // At three over the limit the walk stops after finding three ids; if too many items are kept,
    // it ends with fewer and the history stays above the limit.
    std::size_t excess = candidates.size() - kHistoryKeep;
    Sidecar* sc = inbox.loaded_sidecar();
    const bool has_entries = sc && !sc->items.empty();
    std::vector<std::uint64_t> pruned;
    for (std::uint64_t id : candidates) {
        if (pruned.size() == excess) break;
        if (inbox.touched_ids.count(id)) continue;
        const Entry* e = sc ? get_entry(sc->items, id) : nullptr;
        if (has_entries && e && entry_keeps(*e, inbox.loaded_at)) continue;
        // While a set-aside sidecar may hold the entry that would keep the
        // item, the item and its result and runner files stay.
        if (sc && !e && inbox.keep_unnamed_files) continue;
        // An id listed twice must fill only one place of the excess, as the erase below drops
        // every occurrence.
        if (std::find(pruned.begin(), pruned.end(), id) != pruned.end()) continue;
        pruned.push_back(id);
    }
    for (std::uint64_t id : pruned) {
        std::erase(inbox.history_ids, id);
        if (sc) sc->items.erase(id);
        inbox.pruned_ids.push_back(id);
    }
}

Status commit_inbox_state(LoadedInbox& inbox) {
    if (inbox.state_dirty) prune_history(inbox);
    ZELK_TRY(save_sidecar_if_changed(inbox));
    if (inbox.state_dirty) {
        const std::string text = write_state_json(inbox.history_ids, inbox.next_id, inbox.queue_ids);
        ZELK_TRY(write_private_atomic(state_json_path(inbox.root, inbox.agent), text));
        inbox.state_dirty = false;
        inbox.changed = true;
        inbox.files_changed = true;
    }
    std::vector<std::uint64_t> pruned;
    // The list is emptied before the removals, whose failures do not fail the commit: state.json
    // no longer names these items.
    pruned.swap(inbox.pruned_ids);
    for (std::uint64_t id : pruned) {
        (void)remove_file_checked(history_meta_path(inbox.root, inbox.agent, id));
        (void)remove_file_checked(history_body_path(inbox.root, inbox.agent, id));
        remove_result_files(inbox.root, inbox.agent, id, std::nullopt);
        remove_runner_files(inbox.root, inbox.agent, id);
    }
    return {};
}

}  // namespace zelk::inbox
