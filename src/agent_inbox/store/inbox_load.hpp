// One inbox held in memory under its lock: its id lists, its items' meta
// records and its sidecar, with the repairs that loading makes.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/model.hpp"
#include "agent_inbox/store/private_fs.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

struct LoadedInbox {
    Dir root;
    std::string agent;
    std::vector<std::uint64_t> history_ids;
    std::vector<std::uint64_t> queue_ids;
    std::int64_t next_id = 1;
    std::map<std::uint64_t, ItemMetaFile> metas;
    // The sidecar: read as a record, or of a newer version (then only its
    // runner is known and nothing of it is ever written).
    bool sidecar_newer = false;
    Sidecar sidecar;
    std::string newer_run_by = "me";
    // The sidecar as last read or written (shared, never changed); none:
    // write at the next commit.
    std::shared_ptr<const Sidecar> sidecar_copy;
    std::set<std::uint64_t> touched_ids;
    std::vector<std::uint64_t> pruned_ids;
    std::int64_t loaded_at = 0;
    bool state_dirty = false;
    bool changed = false;
    // The sidecar file was unreadable and set aside by this load.
    bool sidecar_set_aside = false;
    // The entries may have been lost with a sidecar set aside (by this load,
    // or earlier while its set-aside copy is still there): result and
    // runner files are then not removed for want of an entry naming them,
    // and items without an entry are not pruned.
    bool keep_unnamed_files = false;
    // Whether loading, reconciliation or the commit wrote, renamed or
    // removed a stored file.
    bool files_changed = false;

    Sidecar* loaded_sidecar() { return sidecar_newer ? nullptr : &sidecar; }
    const Sidecar* loaded_sidecar() const { return sidecar_newer ? nullptr : &sidecar; }
    const std::string& run_by() const { return sidecar_newer ? newer_run_by : sidecar.run_by; }
};

// The sidecar as load_sidecar finds it.
struct SidecarLoad {
    bool newer = false;
    Sidecar sidecar;
    std::string newer_run_by = "me";
    std::shared_ptr<const Sidecar> copy;
    bool set_aside = false;
};

// Called with the root lock and the inbox's lock held.
Result<LoadedInbox> load_inbox(const Dir& root, std::string_view agent,
                               std::span<const std::string> runners, std::int64_t now_ms);
Result<SidecarLoad> load_sidecar(const Dir& root, std::string_view agent,
                                 std::span<const std::string> runners);

// The avatar value a view shows: an "image" avatar becomes a data URL of
// zelk/avatars/<agent>.png, other values pass unchanged.
std::optional<nlohmann::json> avatar_view(const Dir& root, std::string_view agent,
                                          const std::optional<nlohmann::json>& avatar);

// The inbox's pinned ids, ascending.
Result<std::set<std::uint64_t>> list_pin_ids(const Dir& root, std::string_view agent);
fs::path pin_meta_path(const fs::path& root, std::string_view agent, std::uint64_t id);
fs::path pin_body_path(const fs::path& root, std::string_view agent, std::uint64_t id);

// read_item_meta through the cache of parsed records.
Result<std::optional<ItemMetaFile>> read_item_meta_cached(const Dir& root, const fs::path& path);

// Reads the inbox's meta records and its sidecar into the caches that
// loading uses, taking no lock and writing nothing: whatever changes
// meanwhile is found changed by its file status when the inbox is loaded
// under its locks. Safe to run for several inboxes at once.
void warm_inbox_records(const Dir& root, std::string_view agent);

// Forgets the parsed meta records and sidecars kept between loads.
void clear_load_caches();

// Ids sorted once for lookups and ordered walks: the lists of a crafted
// state.json can hold hundreds of thousands, which a tree of nodes walks
// many times slower than one sorted array.
class IdSet {
public:
    IdSet() = default;
    template <class It>
    IdSet(It first, It last) : ids_(first, last) {
        normalize();
    }
    explicit IdSet(std::span<const std::uint64_t> ids) : IdSet(ids.begin(), ids.end()) {}
    explicit IdSet(std::vector<std::uint64_t>&& ids) : ids_(std::move(ids)) { normalize(); }
    bool contains(std::uint64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
    bool empty() const { return ids_.empty(); }
    std::size_t size() const { return ids_.size(); }
    auto begin() const { return ids_.begin(); }
    auto end() const { return ids_.end(); }

private:
    void normalize() {
        if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }
    std::vector<std::uint64_t> ids_;  // ascending, no repeats
};

void dequeue(LoadedInbox& inbox, std::uint64_t id);
// Every id of the set at once, in one pass over the queue.
void dequeue_all(LoadedInbox& inbox, const IdSet& ids);
void dequeue_all(LoadedInbox& inbox, const std::set<std::uint64_t>& ids);
bool same_meta(const std::optional<std::string>& sha256, const std::optional<std::string>& meta_at,
               std::string_view fallback_time, const ItemMeta& meta);
bool sidecar_changed(const Sidecar* copy, const Sidecar& current);
Status save_sidecar_if_changed(LoadedInbox& inbox);
std::vector<std::uint64_t> ids_not_in(std::span<const std::uint64_t> ids, const std::set<std::uint64_t>& set);

}  // namespace zelk::inbox
