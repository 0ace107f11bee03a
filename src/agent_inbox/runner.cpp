/*
 * Brings a loaded inbox's sidecar into agreement with the item history, the queue and the runner's
 * files. Mismatched entries and runs go first, then items past the last-seen mark are grouped into
 * runs, then entries are pruned and matched to the queue. After that, files in the runner folder
 * move entries from approved to running to review, and result files and temporaries nobody claims
 * are removed. Later steps rely on earlier ones, so the order is part of the logic. Entries are
 * changed in the LoadedInbox in memory, while files are removed on disk at once and recorded in
 * files_changed.
 */
#include "agent_inbox/runner.hpp"

#include "agent_inbox/atomic_write.hpp"
#include "agent_inbox/timefmt.hpp"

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

// Maps a file name to its kind and item id, or to nothing when the digits do not parse. For
// ".12.result.tmp" (14 characters) it drops the leading dot and the 11-character suffix, which
// leaves "12" and gives temp with id 12. A ".result.tmp" name without the leading dot matches no
// kind.
std::optional<RunnerName> parse_runner_name(std::string_view name) {
    // The strict comparison demands at least one character besides the suffix. It also keeps the
    // length subtractions below from wrapping: a bare ".result.tmp" would otherwise ask for 11 - 1
    // - 11 characters.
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

// The states in which an item may still own files in the runner folder. Step 11 treats a file of
// an item in another state like a file without an entry.
bool is_active(ItemState s) {
    return s == ItemState::approved || s == ItemState::running || s == ItemState::review;
}

// Titles "Build: compile" and "Build: test" give "Build"; without a shared prefix, three items
// give "3 steps". The list must not be empty, because the first title is read unconditionally.
std::string run_title(const std::vector<const ItemMeta*>& metas) {
    const std::string& first = metas.front()->title;
    const auto pos = first.find(": ");
    if (pos != std::string::npos) {
        const std::string_view prefix(first.data(), pos);
        bool same = std::all_of(metas.begin(), metas.end(), [&](const ItemMeta* m) {
            // Both the position of the first ": " and the text before it must agree, so "Build"
            // and "Builds" do not count as one prefix.
            return m->title.find(": ") == pos && std::string_view(m->title).substr(0, pos) == prefix;
        });
        if (same) return std::string(prefix);
    }
    return std::to_string(metas.size()) + " steps";
}

// The system clock is used because the result is compared with file modification times, which are
// wall-clock times too.
std::int64_t system_now_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

void reconcile_runner_files(LoadedInbox& inbox) { reconcile_runner_files(inbox, system_now_ns()); }

// The parameter hides the function of the same name, so the whole pass measures file ages against
// one instant chosen by the caller.
void reconcile_runner_files(LoadedInbox& inbox, std::int64_t system_now_ns) {
    // 1: a sidecar of a newer version is not touched.
    if (inbox.sidecar_newer) return;
    Sidecar& sc = inbox.sidecar;
    auto& items = sc.items;
    // Stamps set in this pass share the load time, so entries changed together carry equal times.
    const std::string now = format_timestamp_ms(inbox.loaded_at);
    // Sorted arrays, and as few walks of the entries as the steps allow:
    // a crafted state.json and sidecar can list hundreds of thousands.
    const IdSet history(inbox.history_ids);
    const IdSet queue(inbox.queue_ids);
    // Null means the item is not in the history or has no meta record loaded. Callers take that as
    // nothing to compare and leave the entry or run alone, so an absent record does not by itself
    // make it stale.
    auto meta_of = [&](std::uint64_t id) -> const ItemMetaFile* {
        if (!history.contains(id)) return nullptr;
        auto it = inbox.metas.find(id);
        return it == inbox.metas.end() ? nullptr : &it->second;
    };

    // 2: entries against the items' meta records, walking the shorter of
    // the two.
    std::set<std::uint64_t> stale;
    auto check_entry = [&](std::uint64_t id, Entry& entry) {
        const ItemMetaFile* mf = meta_of(id);
        if (!mf) return;
        // An entry without a recorded modification time passes on same_meta alone; the time is
        // then filled in below, so the next comparison includes it.
        bool same = same_meta(entry.sha256, entry.meta_at, entry.state_at, mf->meta) &&
                    (!entry.meta_mtime || *entry.meta_mtime == mf->mtime_ns);
        if (same) {
            entry.sha256 = mf->meta.sha256;
            entry.meta_at = mf->meta.timestamp;
            entry.meta_mtime = mf->mtime_ns;
        } else {
            // Ids are collected and erased after the walk, because one of the two loops below
            // iterates over items itself and erasing there would invalidate its iterator.
            stale.insert(id);
        }
    };
    if (inbox.metas.size() < items.size()) {
        for (const auto& [id, mf] : inbox.metas)
            if (Entry* e = get_entry(items, id)) check_entry(id, *e);
    } else {
        for (auto& [id, entry] : items) check_entry(id, entry);
    }
    for (std::uint64_t id : stale) items.erase(id);

    // 3: runs against the meta records.
    for (auto it = sc.runs.begin(); it != sc.runs.end();) {
        // One mismatched member drops the whole run. The loop still goes through the remaining
        // members, so that each mismatched id reaches the stale set, which decides below how far
        // the mark moves back.
        bool stale_run = false;
        for (const Member& m : it->second.members) {
            const ItemMetaFile* mf = meta_of(m.id);
            if (!mf) continue;
            bool same = same_meta(m.sha256, m.meta_at, it->second.created_at, mf->meta) &&
                        (!m.meta_mtime || *m.meta_mtime == mf->mtime_ns);
            if (!same) {
                stale.insert(m.id);
                stale_run = true;
            }
        }
        it = stale_run ? sc.runs.erase(it) : std::next(it);
    }

    // 4: the grouping mark.
    const std::uint64_t seen_at_start = sc.last_seen_id;
    // A mark at or beyond next_id cannot belong to this history, so grouping starts over from 0.
    // The test for next_id <= 0 comes first, so the cast to unsigned sees positive values only.
    if (inbox.next_id <= 0 || sc.last_seen_id >= static_cast<std::uint64_t>(inbox.next_id)) sc.last_seen_id = 0;
    // The id alone does not prove that the mark still means the same item, so the hash, timestamp
    // and modification time saved with it are compared as well.
    if (const ItemMetaFile* mf = meta_of(sc.last_seen_id); mf && sc.last_seen) {
        const Seen& seen = *sc.last_seen;
        if (seen.sha256 != mf->meta.sha256 || seen.meta_at != mf->meta.timestamp ||
            (seen.meta_mtime && *seen.meta_mtime != mf->mtime_ns))
            sc.last_seen_id = 0;
    }
    // Moves the mark to just before the lowest stale id, so that replaced items are grouped
    // afresh. With the mark at 20 and stale ids 12 and 15 it becomes 11, and step 5 looks at 12
    // and later again.
    if (!stale.empty() && *stale.begin() <= sc.last_seen_id) sc.last_seen_id = *stale.begin() - 1;

    // 5: new items into runs.
    std::vector<std::uint64_t> fresh;
    // upper_bound needs the history in ascending order and leaves out the marked item itself. Ids
    // without a meta record are skipped, which is what lets the at() calls below succeed.
    for (auto it = std::upper_bound(history.begin(), history.end(), sc.last_seen_id); it != history.end(); ++it)
        if (inbox.metas.count(*it)) fresh.push_back(*it);
    std::vector<std::vector<std::uint64_t>> groups;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (i > 0) {
            // Each item is compared with its predecessor, not with the first of the group, so a
            // run may span more than kRunGapNs in total. The distance is absolute: times that go
            // backwards can still join, and a gap of exactly kRunGapNs does.
            const std::int64_t a = inbox.metas.at(fresh[i - 1]).mtime_ns;
            const std::int64_t b = inbox.metas.at(fresh[i]).mtime_ns;
            const std::int64_t gap = a > b ? a - b : b - a;
            if (gap >= 0 && gap <= kRunGapNs) {
                groups.back().push_back(fresh[i]);
                continue;
            }
        }
        groups.push_back({fresh[i]});
    }
    for (const auto& group : groups) {
        if (group.size() < 2) continue;
        // The run is named after its lowest id: items 12, 13 and 14 form "r12". A run already
        // stored under that key is left as it is.
        const std::string key = "r" + std::to_string(group.front());
        if (sc.runs.count(key)) continue;
        // Matters after the mark has moved back, when items already grouped come up again. A run
        // id whose run was erased in step 3 does not count as taken.
        bool taken = std::any_of(group.begin(), group.end(), [&](std::uint64_t id) {
            const Entry* e = get_entry(items, id);
            return e && e->run_id && sc.runs.count(*e->run_id);
        });
        if (taken) continue;
        std::vector<const ItemMeta*> metas;
        for (std::uint64_t id : group) metas.push_back(&inbox.metas.at(id).meta);
        Run run;
        run.title = run_title(metas);
        run.created_at = now;
        for (std::uint64_t id : group) {
            const ItemMetaFile& mf = inbox.metas.at(id);
            Entry* e = get_entry(items, id);
            if (!e) {
                Entry fresh_entry;
                fresh_entry.sha256 = mf.meta.sha256;
                fresh_entry.meta_at = mf.meta.timestamp;
                // An item first seen here gets its state from the queue: still queued means
                // waiting, otherwise it counts as copied. Its state time is the item's own
                // timestamp, or the load time if that does not parse.
                fresh_entry.state = queue.contains(id) ? ItemState::waiting : ItemState::copied;
                auto stamp = parse_rfc3339_ms(mf.meta.timestamp);
                fresh_entry.state_at = stamp ? format_timestamp_ms(*stamp) : now;
                e = &items.emplace(id, std::move(fresh_entry)).first->second;
            }
            e->meta_mtime = mf.mtime_ns;
            e->run_id = key;
            run.members.push_back(Member{id, mf.meta.title, mf.meta.sha256, mf.meta.timestamp, mf.mtime_ns});
        }
        sc.runs.emplace(key, std::move(run));
    }

    // 6: advance the mark.
    if (!fresh.empty()) sc.last_seen_id = fresh.back();
    if (const ItemMetaFile* mf = meta_of(sc.last_seen_id)) {
        sc.last_seen = Seen{mf->meta.sha256, mf->meta.timestamp, mf->mtime_ns};
    } else if (!(sc.last_seen_id != 0 && sc.last_seen_id == seen_at_start)) {
        // Reached when the mark is 0 or has moved to an id without a meta record. An unchanged
        // nonzero mark keeps its saved identity, so a record that turns up later can still be
        // compared with it.
        sc.last_seen.reset();
    }

    // 12 (done first: it looks at no entry): runs none of whose members is
    // still in the history.
    std::erase_if(sc.runs, [&](const auto& kv) {
        // A run with an empty member list goes too, since none_of is true for an empty range.
        // Erasing runs before the walk lets step 13 clear the ids that pointed to them.
        return std::none_of(kv.second.members.begin(), kv.second.members.end(),
                            [&](const Member& m) { return history.contains(m.id); });
    });
    // 7-9 and 13 in one walk of the entries.
    std::vector<std::uint64_t> leave_queue;  // ascending, as the entries are
    // An id is added only if it is in both items and queue, so the smaller size is enough room.
    leave_queue.reserve(std::min(items.size(), queue.size()));
    for (auto it = items.begin(); it != items.end();) {
        const std::uint64_t id = it->first;
        Entry& entry = it->second;
        const bool queued = queue.contains(id);
        const bool kept = history.contains(id);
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
            entry.copied_at = now;
            entry.state_at = now;
        }
        // 13: dangling run ids.
        if (entry.run_id && !sc.runs.count(*entry.run_id)) entry.run_id.reset();
        ++it;
    }
    // 10: one pass over the queue for all of them.
    dequeue_all(inbox, IdSet(std::move(leave_queue)));

    // 11: runner files. While a set-aside sidecar may hold the entries that
    // name them, nothing is removed for want of an entry. The folder is held
    // open for the whole step.
    const bool entries_known = !inbox.keep_unnamed_files;
    if (auto dir = open_runner_fd(inbox.root, inbox.agent)) {
        const int dfd = dir->get();
        auto names = list_dir_names_at(dfd);
        // Marks and results are gathered first and applied after the listing, so the outcome does
        // not depend on directory order.
        std::set<std::uint64_t> running, results;
        if (names) {
            for (const auto& name : *names) {
                auto parsed = parse_runner_name(name);
                if (!parsed) continue;
                auto st = lstat_at(dfd, name);
                if (!st || !st->has_value()) continue;
                const struct stat& s = **st;
                // lstat does not follow links, so a link is seen as such. Links and files of
                // another owner are removed even when entries_known is false, because this test
                // does not rest on an entry.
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
                        // Only a temporary strictly older than the limit goes, as a younger one
                        // may still be being written. One with a modification time in the future
                        // is kept, since its age cannot be told.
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
                e->running_at = now;
                e->state_at = now;
            }
        }
        for (std::uint64_t id : results) {
            Entry* e = get_entry(items, id);
            // Marks were applied above, so an item with both files passes through running and ends
            // in review with both times set. One with a result alone goes straight from approved
            // to review, and running_at is not touched.
            if (e && (e->state == ItemState::approved || e->state == ItemState::running)) {
                e->state = ItemState::review;
                e->review_at = now;
                e->state_at = now;
                const std::string mark = std::to_string(id) + ".running";
                auto st = lstat_at(dfd, mark);
                if (st && st->has_value() && remove_seen(dfd, mark)) inbox.files_changed = true;
            }
        }
    }

    // 14: result files that no entry's result names, in the results folder
    // held open.
    if (entries_known) {
        auto dir = open_private_path(inbox.root, results_dir_path(inbox.root, inbox.agent));
        if (dir && dir->has_value()) {
            const int dfd = (*dir)->get();
            std::set<std::string> keep;
            // Built after step 9 has pruned the entries, so results of items that are gone are not
            // kept. An entry with id 7 and extension "txt" keeps "7.txt"; another file starting
            // with 7 is removed.
            for (const auto& [id, entry] : items)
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
    }

    // 15: leftovers of the crash-safe writer.
    const Dir& root = inbox.root;
    if (auto own = open_private_path(root, inbox_dir_path(root, inbox.agent)); own && own->has_value())
        if (sweep_stale_temps_at((*own)->get(), std::nullopt)) inbox.files_changed = true;
    if (auto pins = open_private_path(root, pins_dir_path(root, inbox.agent)); pins && pins->has_value())
        if (sweep_stale_temps_at((*pins)->get(), std::nullopt)) inbox.files_changed = true;
    if (auto side = open_private_path(root, sidecar_dir_path(root)); side && side->has_value()) {
        // The sidecar folder depends on the root alone and so is shared between agents. The prefix
        // limits the sweep to this agent: for "bob" it is ".bob.json.".
        const std::string prefix = "." + inbox.agent + ".json.";
        if (sweep_stale_temps_at((*side)->get(), prefix)) inbox.files_changed = true;
    }
}

}  // namespace zelk::inbox
