#include "agent_inbox/store/inbox_commit.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <span>
#include <vector>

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
    if (auto at = parse_rfc3339_ms(e.state_at); at && loaded_at - *at < kRecentChangeMs) return true;
    return false;
}

// Removes the history, result and runner files of pruned items. Each folder
// is held once for all of them, and the results folder is listed once.
void remove_pruned_files(const LoadedInbox& inbox, const std::vector<std::uint64_t>& pruned) {
    const Dir& root = inbox.root;
    if (auto history = open_private_path(root, history_dir_path(root, inbox.agent)); history && history->has_value()) {
        for (std::uint64_t id : pruned) {
            const std::string n = std::to_string(id);
            (void)remove_file_at((*history)->get(), n + ".json");
            (void)remove_file_at((*history)->get(), n + ".body");
        }
    }
    if (auto results = open_private_path(root, results_dir_path(root, inbox.agent)); results && results->has_value()) {
        const std::set<std::uint64_t> gone(pruned.begin(), pruned.end());
        const int dfd = (*results)->get();
        if (auto names = list_dir_names_at(dfd)) {
            for (const auto& name : *names) {
                // "<id>.<ext>" with no further dot.
                const auto dot = name.find('.');
                if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) continue;
                auto id = parse_id_digits(std::string_view(name).substr(0, dot));
                if (!id || !gone.count(*id)) continue;
                auto st = lstat_at(dfd, name);
                if (!st || !st->has_value() || S_ISDIR((*st)->st_mode)) continue;
                (void)remove_file_at(dfd, name);
            }
        }
    }
    if (auto runner = open_runner_fd(root, inbox.agent)) {
        for (std::uint64_t id : pruned) {
            const std::string n = std::to_string(id);
            (void)remove_file_at(runner->get(), n + ".running");
            (void)remove_file_at(runner->get(), n + ".result");
            (void)remove_file_at(runner->get(), "." + n + ".result.tmp");
        }
    }
}

}  // namespace

void prune_history(LoadedInbox& inbox) {
    // Sorted arrays and one pass over each list, no tree of nodes: a crafted
    // state.json of hundreds of thousands of ids is pruned in linear time
    // under the root lock, and in the same time however fragmented the
    // process's heap is.
    const IdSet queue(inbox.queue_ids);
    std::size_t candidates = 0;
    for (std::uint64_t id : inbox.history_ids)
        if (!queue.contains(id)) ++candidates;
    if (candidates <= kHistoryKeep) return;
    const std::size_t excess = candidates - kHistoryKeep;
    Sidecar* sc = inbox.loaded_sidecar();
    const bool has_entries = sc && !sc->items.empty();
    // Each id once, however often the history names it; `taken` is indexed
    // by the id's rank among the history's ids.
    const IdSet history(std::span<const std::uint64_t>(inbox.history_ids));
    std::vector<bool> taken(history.size(), false);
    auto rank = [&](std::uint64_t id) {
        return static_cast<std::size_t>(std::lower_bound(history.begin(), history.end(), id) - history.begin());
    };
    std::vector<std::uint64_t> pruned;
    pruned.reserve(excess);
    for (std::uint64_t id : inbox.history_ids) {
        if (pruned.size() == excess) break;
        if (queue.contains(id)) continue;
        if (inbox.touched_ids.count(id)) continue;
        const Entry* e = has_entries ? get_entry(sc->items, id) : nullptr;
        if (e && entry_keeps(*e, inbox.loaded_at)) continue;
        // While a set-aside sidecar may hold the entry that would keep the
        // item, the item and its result and runner files stay.
        if (sc && !e && inbox.keep_unnamed_files) continue;
        const std::size_t at = rank(id);
        if (taken[at]) continue;
        taken[at] = true;
        pruned.push_back(id);
    }
    if (pruned.empty()) return;
    std::erase_if(inbox.history_ids, [&](std::uint64_t id) { return taken[rank(id)]; });
    inbox.pruned_ids.reserve(inbox.pruned_ids.size() + pruned.size());
    for (std::uint64_t id : pruned) {
        if (has_entries) sc->items.erase(id);
        inbox.pruned_ids.push_back(id);
    }
}

Status commit_inbox_state(LoadedInbox& inbox) {
    if (inbox.state_dirty) prune_history(inbox);
    ZELK_TRY(save_sidecar_if_changed(inbox));
    if (inbox.state_dirty) {
        const std::string text = write_state_json(inbox.history_ids, inbox.next_id, inbox.queue_ids);
        ZELK_TRY(write_private_atomic(inbox.root, state_json_path(inbox.root, inbox.agent), text));
        inbox.state_dirty = false;
        inbox.changed = true;
        inbox.files_changed = true;
    }
    std::vector<std::uint64_t> pruned;
    pruned.swap(inbox.pruned_ids);
    if (!pruned.empty()) remove_pruned_files(inbox, pruned);
    return {};
}

}  // namespace zelk::inbox
