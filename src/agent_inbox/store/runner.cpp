#include "agent_inbox/store/runner.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace zelk::inbox {

namespace {

enum class RunnerFileKind { running, result, temp };

struct RunnerName {
    RunnerFileKind kind;
    std::uint64_t id;
};

std::optional<RunnerName> parse_runner_name(std::string_view name) {
    auto ends = [&](std::string_view suffix) { return name.size() > suffix.size() && name.ends_with(suffix); };
    if (name.starts_with('.') && ends(".result.tmp")) {
        auto id = parse_id_digits(name.substr(1, name.size() - 1 - std::string_view(".result.tmp").size()));
        if (id) return RunnerName{RunnerFileKind::temp, *id};
        return std::nullopt;
    }
    if (ends(".running")) {
        if (auto id = parse_id_digits(name.substr(0, name.size() - std::string_view(".running").size())))
            return RunnerName{RunnerFileKind::running, *id};
        return std::nullopt;
    }
    if (ends(".result")) {
        if (auto id = parse_id_digits(name.substr(0, name.size() - std::string_view(".result").size())))
            return RunnerName{RunnerFileKind::result, *id};
    }
    return std::nullopt;
}

// Removes an entry that was just seen to exist; true when it is gone now.
bool remove_seen(int dirfd, const std::string& name) { return static_cast<bool>(remove_file_at(dirfd, name)); }

bool is_active(ItemState s) {
    return s == ItemState::approved || s == ItemState::running || s == ItemState::review;
}

std::string run_title(const std::vector<const ItemMeta*>& metas) {
    const std::string& first = metas.front()->title;
    const auto pos = first.find(": ");
    if (pos != std::string::npos) {
        const std::string_view prefix(first.data(), pos);
        bool same = std::all_of(metas.begin(), metas.end(), [&](const ItemMeta* m) {
            return m->title.find(": ") == pos && std::string_view(m->title).substr(0, pos) == prefix;
        });
        if (same) return std::string(prefix);
    }
    return std::to_string(metas.size()) + " steps";
}

std::int64_t system_now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// What the steps of one reconciliation share: the inbox, its history and
// queue as sorted arrays (a crafted state.json and sidecar can list hundreds
// of thousands, so the steps walk the entries as few times as they can),
// the time stamp they write and the ids found stale.
struct Reconcile {
    LoadedInbox& inbox;
    Sidecar& sc;
    IdSet history;
    IdSet queue;
    std::string now;
    std::set<std::uint64_t> stale;

    const ItemMetaFile* meta_of(std::uint64_t id) const {
        if (!history.contains(id)) return nullptr;
        auto it = inbox.metas.find(id);
        return it == inbox.metas.end() ? nullptr : &it->second;
    }
};

// 2: entries against the items' meta records, walking the shorter of the two.
void drop_stale_entries(Reconcile& r) {
    auto& items = r.sc.items;
    auto check_entry = [&](std::uint64_t id, Entry& entry) {
        const ItemMetaFile* mf = r.meta_of(id);
        if (!mf) return;
        bool same = same_meta(entry.sha256, entry.meta_at, entry.state_at, mf->meta) &&
                    (!entry.meta_mtime || *entry.meta_mtime == mf->mtime_ns);
        if (same) {
            entry.sha256 = mf->meta.sha256;
            entry.meta_at = mf->meta.timestamp;
            entry.meta_mtime = mf->mtime_ns;
        } else {
            r.stale.insert(id);
        }
    };
    if (r.inbox.metas.size() < items.size()) {
        for (const auto& [id, mf] : r.inbox.metas)
            if (Entry* e = get_entry(items, id)) check_entry(id, *e);
    } else {
        for (auto& [id, entry] : items) check_entry(id, entry);
    }
    for (std::uint64_t id : r.stale) items.erase(id);
}

// 3: runs against the meta records.
void drop_stale_runs(Reconcile& r) {
    auto& runs = r.sc.runs;
    for (auto it = runs.begin(); it != runs.end();) {
        bool stale_run = false;
        for (const Member& m : it->second.members) {
            const ItemMetaFile* mf = r.meta_of(m.id);
            if (!mf) continue;
            bool same = same_meta(m.sha256, m.meta_at, it->second.created_at, mf->meta) &&
                        (!m.meta_mtime || *m.meta_mtime == mf->mtime_ns);
            if (!same) {
                r.stale.insert(m.id);
                stale_run = true;
            }
        }
        it = stale_run ? runs.erase(it) : std::next(it);
    }
}

// 5: the items past the mark that arrived close together, in groups.
std::vector<std::vector<std::uint64_t>> arrival_groups(const Reconcile& r, const std::vector<std::uint64_t>& fresh) {
    std::vector<std::vector<std::uint64_t>> groups;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (i > 0) {
            const std::int64_t a = r.inbox.metas.at(fresh[i - 1]).mtime_ns;
            const std::int64_t b = r.inbox.metas.at(fresh[i]).mtime_ns;
            const std::int64_t gap = a > b ? a - b : b - a;
            if (gap >= 0 && gap <= kRunGapNs) {
                groups.back().push_back(fresh[i]);
                continue;
            }
        }
        groups.push_back({fresh[i]});
    }
    return groups;
}

// 5: one group of two or more new items becomes a run, unless one of them
// already belongs to a run.
void add_run(Reconcile& r, const std::vector<std::uint64_t>& group) {
    auto& items = r.sc.items;
    const std::string key = "r" + std::to_string(group.front());
    if (r.sc.runs.count(key)) return;
    bool taken = std::any_of(group.begin(), group.end(), [&](std::uint64_t id) {
        const Entry* e = get_entry(items, id);
        return e && e->run_id && r.sc.runs.count(*e->run_id);
    });
    if (taken) return;
    std::vector<const ItemMeta*> metas;
    for (std::uint64_t id : group) metas.push_back(&r.inbox.metas.at(id).meta);
    Run run;
    run.title = run_title(metas);
    run.created_at = r.now;
    for (std::uint64_t id : group) {
        const ItemMetaFile& mf = r.inbox.metas.at(id);
        Entry* e = get_entry(items, id);
        if (!e) {
            Entry fresh_entry;
            fresh_entry.sha256 = mf.meta.sha256;
            fresh_entry.meta_at = mf.meta.timestamp;
            fresh_entry.state = r.queue.contains(id) ? ItemState::waiting : ItemState::copied;
            auto stamp = parse_rfc3339_ms(mf.meta.timestamp);
            fresh_entry.state_at = stamp ? format_timestamp_ms(*stamp) : r.now;
            e = &items.emplace(id, std::move(fresh_entry)).first->second;
        }
        e->meta_mtime = mf.mtime_ns;
        e->run_id = key;
        run.members.push_back(Member{id, mf.meta.title, mf.meta.sha256, mf.meta.timestamp, mf.mtime_ns});
    }
    r.sc.runs.emplace(key, std::move(run));
}

// 4-6: the grouping mark checked, new items grouped into runs, the mark
// advanced.
void group_new_items(Reconcile& r) {
    Sidecar& sc = r.sc;
    const std::uint64_t seen_at_start = sc.last_seen_id;
    if (r.inbox.next_id <= 0 || sc.last_seen_id >= static_cast<std::uint64_t>(r.inbox.next_id)) sc.last_seen_id = 0;
    if (const ItemMetaFile* mf = r.meta_of(sc.last_seen_id); mf && sc.last_seen) {
        const Seen& seen = *sc.last_seen;
        if (seen.sha256 != mf->meta.sha256 || seen.meta_at != mf->meta.timestamp ||
            (seen.meta_mtime && *seen.meta_mtime != mf->mtime_ns))
            sc.last_seen_id = 0;
    }
    if (!r.stale.empty() && *r.stale.begin() <= sc.last_seen_id) sc.last_seen_id = *r.stale.begin() - 1;

    std::vector<std::uint64_t> fresh;
    for (auto it = std::upper_bound(r.history.begin(), r.history.end(), sc.last_seen_id); it != r.history.end(); ++it)
        if (r.inbox.metas.count(*it)) fresh.push_back(*it);
    for (const auto& group : arrival_groups(r, fresh))
        if (group.size() >= 2) add_run(r, group);

    if (!fresh.empty()) sc.last_seen_id = fresh.back();
    if (const ItemMetaFile* mf = r.meta_of(sc.last_seen_id)) {
        sc.last_seen = Seen{mf->meta.sha256, mf->meta.timestamp, mf->mtime_ns};
    } else if (!(sc.last_seen_id != 0 && sc.last_seen_id == seen_at_start)) {
        sc.last_seen.reset();
    }
}

// 12, 7-9, 13 and 10: runs with no member left, then one walk of the
// entries, then one pass over the queue.
void settle_entries(Reconcile& r) {
    Sidecar& sc = r.sc;
    auto& items = sc.items;
    // 12 (done first: it looks at no entry): runs none of whose members is
    // still in the history.
    std::erase_if(sc.runs, [&](const auto& kv) {
        return std::none_of(kv.second.members.begin(), kv.second.members.end(),
                            [&](const Member& m) { return r.history.contains(m.id); });
    });
    std::vector<std::uint64_t> leave_queue;  // ascending, as the entries are
    leave_queue.reserve(std::min(items.size(), r.queue.size()));
    for (auto it = items.begin(); it != items.end();) {
        const std::uint64_t id = it->first;
        Entry& entry = it->second;
        const bool queued = r.queue.contains(id);
        const bool kept = r.history.contains(id);
        // 9: entries of gone items.
        if (!queued && !kept) {
            it = items.erase(it);
            continue;
        }
        // 7: queued items that are no longer waiting.
        if (queued && entry.state != ItemState::waiting) leave_queue.push_back(id);
        // 8: waiting items that left the queue.
        if (entry.state == ItemState::waiting && !queued) {
            entry.state = ItemState::copied;
            entry.copied_at = r.now;
            entry.state_at = r.now;
        }
        // 13: dangling run ids.
        if (entry.run_id && !sc.runs.count(*entry.run_id)) entry.run_id.reset();
        ++it;
    }
    // 10: one pass over the queue for all of them.
    dequeue_all(r.inbox, IdSet(std::move(leave_queue)));
}

// 11: the runner folder, held open for the whole step: files of items no
// longer active go (unless a set-aside sidecar may hold the entries that
// name them), a running mark moves its item to running, a result to review.
void settle_runner_folder(Reconcile& r, std::int64_t system_now_ns, bool entries_known) {
    LoadedInbox& inbox = r.inbox;
    auto& items = r.sc.items;
    auto dir = open_runner_fd(inbox.root, inbox.agent);
    if (!dir) return;
    const int dfd = dir->get();
    auto names = list_dir_names_at(dfd);
    std::set<std::uint64_t> running, results;
    if (names) {
        for (const auto& name : *names) {
            auto parsed = parse_runner_name(name);
            if (!parsed) continue;
            auto st = lstat_at(dfd, name);
            if (!st || !st->has_value()) continue;
            const struct stat& s = **st;
            if (S_ISLNK(s.st_mode) || s.st_uid != ::geteuid()) {
                if (remove_seen(dfd, name)) inbox.files_changed = true;
                continue;
            }
            if (!S_ISREG(s.st_mode)) continue;
            if ((s.st_mode & 0777) != 0600) {
                auto opened = open_private_file_at(dfd, name);
                if (!opened || !opened->has_value()) continue;
            }
            const Entry* e = get_entry(items, parsed->id);
            if (!e || !is_active(e->state)) {
                if (entries_known && remove_seen(dfd, name)) inbox.files_changed = true;
                continue;
            }
            switch (parsed->kind) {
                case RunnerFileKind::running: running.insert(parsed->id); break;
                case RunnerFileKind::result: results.insert(parsed->id); break;
                case RunnerFileKind::temp: {
                    const std::int64_t mtime = timespec_to_ns(s.st_mtim.tv_sec, s.st_mtim.tv_nsec);
                    if (mtime <= system_now_ns && system_now_ns - mtime > kRunnerTempMaxAgeNs)
                        if (remove_seen(dfd, name)) inbox.files_changed = true;
                    break;
                }
            }
        }
    }
    for (std::uint64_t id : running) {
        Entry* e = get_entry(items, id);
        if (e && e->state == ItemState::approved) {
            e->state = ItemState::running;
            e->running_at = r.now;
            e->state_at = r.now;
        }
    }
    for (std::uint64_t id : results) {
        Entry* e = get_entry(items, id);
        if (e && (e->state == ItemState::approved || e->state == ItemState::running)) {
            e->state = ItemState::review;
            e->review_at = r.now;
            e->state_at = r.now;
            const std::string mark = std::to_string(id) + ".running";
            auto st = lstat_at(dfd, mark);
            if (st && st->has_value() && remove_seen(dfd, mark)) inbox.files_changed = true;
        }
    }
}

// 14: result files that no entry's result names, in the results folder
// held open.
void sweep_unnamed_results(Reconcile& r) {
    LoadedInbox& inbox = r.inbox;
    auto dir = open_private_path(inbox.root, results_dir_path(inbox.root, inbox.agent));
    if (!dir || !dir->has_value()) return;
    const int dfd = (*dir)->get();
    std::set<std::string> keep;
    for (const auto& [id, entry] : r.sc.items)
        if (entry.result) keep.insert(std::to_string(id) + "." + entry.result->ext);
    if (auto names = list_dir_names_at(dfd)) {
        for (const auto& name : *names) {
            if (keep.count(name)) continue;
            auto st = lstat_at(dfd, name);
            if (!st || !st->has_value() || S_ISDIR((*st)->st_mode)) continue;
            if (remove_seen(dfd, name)) inbox.files_changed = true;
        }
    }
}

// 15: leftovers of the crash-safe writer.
void sweep_writer_leftovers(LoadedInbox& inbox) {
    const Dir& root = inbox.root;
    if (auto own = open_private_path(root, inbox_dir_path(root, inbox.agent)); own && own->has_value())
        if (sweep_stale_temps_at((*own)->get(), std::nullopt)) inbox.files_changed = true;
    if (auto pins = open_private_path(root, pins_dir_path(root, inbox.agent)); pins && pins->has_value())
        if (sweep_stale_temps_at((*pins)->get(), std::nullopt)) inbox.files_changed = true;
    if (auto side = open_private_path(root, sidecar_dir_path(root)); side && side->has_value()) {
        const std::string prefix = "." + inbox.agent + ".json.";
        if (sweep_stale_temps_at((*side)->get(), prefix)) inbox.files_changed = true;
    }
}

}  // namespace

void reconcile_runner_files(LoadedInbox& inbox) { reconcile_runner_files(inbox, system_now_ns()); }

void reconcile_runner_files(LoadedInbox& inbox, std::int64_t system_now_ns) {
    // 1: a sidecar of a newer version is not touched.
    if (inbox.sidecar_newer) return;
    Reconcile r{inbox, inbox.sidecar, IdSet(inbox.history_ids), IdSet(inbox.queue_ids),
                format_timestamp_ms(inbox.loaded_at), {}};
    drop_stale_entries(r);
    drop_stale_runs(r);
    group_new_items(r);
    settle_entries(r);
    // While a set-aside sidecar may hold the entries that name them, no
    // runner or result file is removed for want of an entry.
    const bool entries_known = !inbox.keep_unnamed_files;
    settle_runner_folder(r, system_now_ns, entries_known);
    if (entries_known) sweep_unnamed_results(r);
    sweep_writer_leftovers(inbox);
}

}  // namespace zelk::inbox
