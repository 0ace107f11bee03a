/*
 * Describes one inbox from its files and writes whole snapshots as JSON. A build first asks the
 * content cache, where file signatures decide whether an earlier description still holds; failing
 * that, it loads, reconciles and commits the inbox, describes it, and keeps the result if no file
 * was changed. A second cache holds the content last made for an inbox, so that unchanged items
 * can reuse JSON text already written. Each cache has its own mutex, held for map access and not
 * for file work. Serializing pastes the cached list text between freshly written fields, while a
 * parallel route builds JSON library values; the two must agree on keys and values.
 */
#include "agent_inbox/store/snapshot_view.hpp"

#include "agent_inbox/store/file_cache.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/runner.hpp"
#include "base/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>

namespace zelk::inbox {

// Valid text is copied unchanged and anything else goes through the repair, so a file name or
// title with broken bytes can still be put into a JSON value.
std::string utf8_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return replace_bad_utf8(bytes);
}

// This is also the starting point of a successful view: view_of_content passes the content's own
// run_by and error, then fills in the lists. For a failed or absent inbox the lists stay empty and
// no shared text is set, so inbox_parts writes them for that view alone.
InboxView failed_inbox_view(const Dir& root, const AgentRecord& agent, std::string run_by,
                            std::optional<InboxError> error) {
    InboxView v;
    v.agent = agent.folder;
    v.name = agent.name;
    v.avatar = avatar_view(root, agent.folder, agent.avatar);
    v.parked = agent.parked;
    v.hotkey = agent.hotkey;
    v.digit = agent.digit;
    v.run_by = std::move(run_by);
    v.error = error;
    return v;
}

// Runs are ordered by their first member's id, and a run without members counts as 0. First ids of
// 7, none and 3 thus come out as none, 3, 7; the stable sort leaves ties in their incoming order.
void sort_run_views(std::vector<RunView>& runs) {
    std::stable_sort(runs.begin(), runs.end(), [](const RunView& a, const RunView& b) {
        const std::uint64_t ka = a.ids.empty() ? 0 : a.ids.front();
        const std::uint64_t kb = b.ids.empty() ? 0 : b.ids.front();
        return ka < kb;
    });
}

void sort_saved_views(std::vector<SavedView>& saved) {
    // Newest first; on equal times commands before pins, then the higher id.
    auto rank = [](const SavedView& v) { return v.ref.kind == RefKind::command ? 1 : 0; };
    std::stable_sort(saved.begin(), saved.end(), [&](const SavedView& a, const SavedView& b) {
        // Timestamps are compared as they are stored, without parsing, so newest first depends on
        // their sharing one layout that sorts by time.
        if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
        if (rank(a) != rank(b)) return rank(a) > rank(b);
        // Two pins from different inboxes can agree in time, kind and id; the stable sort then
        // leaves them in the order in which their inboxes were added.
        return a.ref.id > b.ref.id;
    });
}

// The text of the queue, items and runs in each key order, made at the first
// writing that asks for it. A text made for a changed inbox starts from the
// text of the inbox's previous content: each item written there from the
// same values is copied, not written again.
class InboxViewText {
public:
    // One key order's text of the three lists. Each string is a complete JSON array with its
    // brackets, ready to be pasted after its key by write_inbox.
    struct Parts {
        std::string queue, items, runs;
        // Where each item's text ends in `items`, and the items written.
        std::vector<std::size_t> item_ends;
        // The list that the item ends belong to, index by index. Holding it here keeps it alive
        // for later comparisons, even after the content it came from has been dropped; it is null
        // when the text was written for a single view.
        std::shared_ptr<const std::vector<ItemView>> from;
    };
    using PartsPtr = std::shared_ptr<const Parts>;

    // Takes over, for each key order, the newest text that exists. If the prior content was never
    // written in that order, its own prior is passed on instead, so several unwritten changes in a
    // row still start from the last written text. Only shared pointers are copied, and `prior` is
    // not needed afterwards.
    InboxViewText(std::shared_ptr<const std::vector<ItemView>> items, const InboxViewText* prior)
        : items_(std::move(items)) {
        if (!prior) return;
        for (int s = 0; s < 2; ++s) {
            // Another thread may be writing the prior content's text at this moment, so its slot
            // is read under its mutex. The new object's slots need no lock, since nobody else can
            // reach them yet.
            std::lock_guard guard(prior->slots_[s].mutex);
            slots_[s].prior = prior->slots_[s].parts ? prior->slots_[s].parts : prior->slots_[s].prior;
        }
    }
    const std::vector<ItemView>& items() const { return *items_; }
    const std::shared_ptr<const std::vector<ItemView>>& shared_items() const { return items_; }

    // `make(prior)` writes the parts, given those of the previous content
    // (or none).
    template <class Make>
    const Parts& get(bool sorted, Make make) {
        Slot& slot = slots_[sorted ? 1 : 0];
        // The lock is held while the text is made, so simultaneous callers for one key order wait
        // and share a single result. If `make` throws, the slot still has no parts and keeps its
        // prior, and the next call tries again.
        std::lock_guard guard(slot.mutex);
        if (!slot.parts) {
            slot.parts = std::make_shared<const Parts>(make(slot.prior.get()));
            // Once the new parts exist the older text has served its purpose; letting go of it
            // here stops a chain of past contents from piling up in memory.
            slot.prior.reset();
        }
        // The reference outlives the lock because made parts are not replaced; it stays valid as
        // long as this object does.
        return *slot.parts;
    }

private:
    struct Slot {
        // Mutable because the constructor locks the slots of a prior object that it sees as const.
        mutable std::mutex mutex;
        PartsPtr parts;
        PartsPtr prior;  // the previous content's, until these are made
    };
    std::shared_ptr<const std::vector<ItemView>> items_;
    // Index 0 is the declared key order and index 1 the sorted one. They are filled independently,
    // so a caller that uses one order does not pay for the other.
    Slot slots_[2];
};

namespace {

// What an inbox's view is made of apart from its row in the configuration
// (name, avatar, hot keys), which is applied anew at every build.
struct InboxContent {
    std::string run_by;
    std::optional<InboxError> error;
    std::vector<std::uint64_t> queue;
    // Starts as an empty list and not as null, because same_lists and view_of_content dereference
    // it without a check.
    std::shared_ptr<const std::vector<ItemView>> items = std::make_shared<const std::vector<ItemView>>();
    std::vector<RunView> runs;
    std::vector<SavedView> pins;  // without their hot keys
    // May be the same object as an earlier content's, when give_text found their lists equal.
    std::shared_ptr<InboxViewText> text;
};

// The entries a content's signature examines beyond the fixed ones.
struct ContentInputs {
    // These names are stored beside the signature so that a later check examines the same entries
    // in the same order. A pin or runner file that appears later is noticed through its folder's
    // own entry.
    std::vector<std::uint64_t> pin_ids;
    std::vector<std::string> runner_names;
};

// The content of one inbox as the last build that changed nothing made it.
struct CachedContent {
    std::vector<std::string> runners;  // the configuration's, which name the runner shown
    ContentInputs inputs;
    Signature signature;
    // Immutable and shared: a reader that has copied the pointer can go on using the content after
    // the entry is replaced or erased.
    std::shared_ptr<const InboxContent> content;
};

// Keyed by the inbox folder's path, which includes the store root, so two roots in one process do
// not share entries.
struct ContentCache {
    std::mutex mutex;
    std::unordered_map<std::string, CachedContent> entries;
};

ContentCache& content_cache() {
    static ContentCache cache;
    return cache;
}

// Every file and folder that loading, reconciling and describing the inbox
// reads, lists, sweeps or checks, in one fixed order. A folder of the inbox's
// own stands for its list of names: the history's meta files, of which an inbox holds
// thousands, are only ever replaced by renaming a new file into the folder,
// the results folder's files are only listed, the sweeps look at names
// alone. The single files that are read (the id lists, the sidecar, the
// pins' records) and the runner's files, whose kind and mode are looked
// at, are examined one by one.
Signature content_signature(const Dir& root, std::string_view agent, const ContentInputs& in) {
    Signature sig;
    // The folders shared by every inbox matter only as the way down: their
    // lists of names change with every other inbox's writes.
    for (const fs::path& p : {root / "inboxes", root / "results", root / "zelk", sidecar_dir_path(root),
                              runner_root_path(root)})
        sig.add_passage(lstat_path(root, p));
    for (const fs::path& p :
         {inbox_dir_path(root, agent), state_json_path(root, agent), history_dir_path(root, agent),
          pins_dir_path(root, agent), results_dir_path(root, agent), sidecar_path(root, agent),
          runner_dir_path(root, agent)})
        sig.add(lstat_path(root, p));
    // A folder that cannot be opened marks the signature as failed, whereas a folder that is
    // absent is a normal state and adds no records.
    if (auto pins = open_private_path(root, pins_dir_path(root, agent)); !pins) {
        sig.fail();
    } else if (pins->has_value()) {
        // Records are looked up relative to the opened folder, one per listed id. A pin whose
        // record could not be read is included too, so that repairing the record brings the pin
        // back into view.
        for (std::uint64_t id : in.pin_ids) sig.add(lstat_at((*pins)->get(), std::to_string(id) + ".json"));
    }
    if (auto runner = open_private_path(root, runner_dir_path(root, agent)); !runner) {
        sig.fail();
    } else if (runner->has_value()) {
        for (const auto& name : in.runner_names) sig.add(lstat_at((*runner)->get(), name));
    }
    return sig;
}

// The runner's file names, when none of them can change the inbox with
// time alone (an unfinished result expires after an hour).
std::optional<std::vector<std::string>> timeless_runner_names(const Dir& root, std::string_view agent) {
    // The two empty answers differ: nullopt means the inbox must not be kept, while an empty list
    // means there are no runner files and nothing to wait for.
    auto runner = open_private_path(root, runner_dir_path(root, agent));
    if (!runner) return std::nullopt;
    if (!runner->has_value()) return std::vector<std::string>{};
    auto names = list_dir_names_at((*runner)->get());
    if (!names) return std::nullopt;
    // One dot name is enough to refuse. Its effect on the inbox can change as the clock moves on,
    // with no change to any file for a signature to show.
    for (const auto& name : *names)
        if (name.starts_with('.')) return std::nullopt;
    return std::move(*names);
}

// Keeps a content made by a build that changed nothing, when every entry
// it was made from had settled before the build began reading.
void keep_content(const Dir& root, std::string_view agent, const InboxConfig& config,
                  const std::set<std::uint64_t>& pins, std::int64_t read_from_ns,
                  std::shared_ptr<const InboxContent> content) {
    const std::string key = inbox_dir_path(root, agent).string();
    // Removes an older entry when the new content cannot be kept. It locks the cache itself, so it
    // must not be called with that mutex held: the mutex is not recursive.
    auto forget = [&] {
        std::lock_guard guard(content_cache().mutex);
        content_cache().entries.erase(key);
    };
    auto runner_names = timeless_runner_names(root, agent);
    if (!runner_names) return forget();
    CachedContent cached;
    cached.runners = config.runners;
    // The set yields ascending ids, which fixes the order in which the signature visits the pins'
    // records.
    cached.inputs.pin_ids.assign(pins.begin(), pins.end());
    cached.inputs.runner_names = std::move(*runner_names);
    // Taken after the content was made, and therefore tested against the moment before reading
    // began: an entry touched in between could otherwise be recorded as the state that the content
    // describes.
    cached.signature = content_signature(root, agent, cached.inputs);
    if (!cached.signature.settled_before(read_from_ns)) return forget();
    cached.content = std::move(content);
    std::lock_guard guard(content_cache().mutex);
    auto& entries = content_cache().entries;
    // At the limit the whole map is emptied instead of choosing entries to drop. The cost is a
    // fresh load for the affected inboxes, not a wrong view.
    if (entries.size() >= kCacheMaxEntries) entries.clear();
    entries.insert_or_assign(key, std::move(cached));
}

// The content kept for the inbox, when nothing it was made from changed.
std::shared_ptr<const InboxContent> kept_content(const Dir& root, std::string_view agent,
                                                 const InboxConfig& config) {
    CachedContent cached;
    {
        // The entry is copied under the lock and checked against the disk after it is released, so
        // slow file lookups for one inbox do not hold up threads working on others.
        std::lock_guard guard(content_cache().mutex);
        auto it = content_cache().entries.find(inbox_dir_path(root, agent).string());
        if (it == content_cache().entries.end()) return nullptr;
        cached = it->second;
    }
    // The comparison includes order: a list of a, b does not match one of b, a. The runner names
    // come from the configuration, whose file is not part of the signature, so they need this
    // check of their own.
    if (cached.runners != config.runners) return nullptr;
    // A mismatch leaves the outdated entry in place. It stays until keep_content replaces or
    // erases it, or the cache is emptied, and fails this check for as long as the files differ
    // from what it recorded.
    if (!content_signature(root, agent, cached.inputs).matches(cached.signature)) return nullptr;
    return cached.content;
}

// The content last made for each inbox, whether kept or not: a new content
// of the same lists shares its text, and one that differs starts its text
// from it.
struct LastMade {
    // Entries here carry no signature and are not used to answer a build; they serve as the source
    // of reusable text, so an outdated one does no harm.
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const InboxContent>> entries;
};

LastMade& last_made() {
    static LastMade cache;
    return cache;
}

// Equal values that the library writes the same way: a number's kind counts
// (1 and 1.0 compare equal but are written apart), a float by its bits.
bool same_value(const json& a, const json& b) {
    // Types are compared first because the library's own == treats different number kinds as
    // equal. Signed and unsigned 1 also count as different here although both are written as 1;
    // that costs a rewrite and nothing more.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case json::value_t::object: {
            if (a.size() != b.size()) return false;
            // Both objects are walked in step, which works because equal objects of this type list
            // their keys in the same sorted order.
            for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y)
                if (x.key() != y.key() || !same_value(*x, *y)) return false;
            return true;
        }
        case json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_value(a[i], b[i])) return false;
            return true;
        }
        case json::value_t::number_float: {
            // For example, 0.0 and -0.0 compare equal as numbers but are written differently, and
            // their bits tell them apart.
            const double x = a.get<double>(), y = b.get<double>();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        default: return a == b;
    }
}

// Decides whether old item text may be copied, so it has to cover every field that write_item
// writes. A field added there but not here would go on showing its old value after a change.
bool same_item(const ItemView& a, const ItemView& b) {
    if (a.id != b.id || a.byte_length != b.byte_length || a.queued != b.queued || a.pinned != b.pinned ||
        a.state != b.state || a.run_id != b.run_id || a.title != b.title || a.timestamp != b.timestamp ||
        a.sha256 != b.sha256)
        return false;
    // The same pointer, or two absent steps, needs no deep comparison. If just one side has a
    // step, the next line answers false.
    if (a.step == b.step) return true;
    return a.step && b.step && same_value(*a.step, *b.step);
}

// As with same_item, each value that write_run writes must be compared here, since equal runs lead
// to shared text.
bool same_runs(const std::vector<RunView>& a, const std::vector<RunView>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const RunView& x = a[i];
        const RunView& y = b[i];
        if (x.id != y.id || x.title != y.title || x.ids != y.ids || x.members.size() != y.members.size())
            return false;
        for (std::size_t k = 0; k < x.members.size(); ++k)
            if (x.members[k].id != y.members[k].id || x.members[k].title != y.members[k].title ||
                x.members[k].present != y.members[k].present)
                return false;
    }
    return true;
}

// Leaves out run_by, error and pins: they are not part of the shared text and may differ between
// two contents that share it. The short lists are compared first, so the items are walked only
// when the rest agrees.
bool same_lists(const InboxContent& a, const InboxContent& b) {
    if (a.queue != b.queue || a.items->size() != b.items->size() || !same_runs(a.runs, b.runs)) return false;
    for (std::size_t i = 0; i < a.items->size(); ++i)
        if (!same_item((*a.items)[i], (*b.items)[i])) return false;
    return true;
}

// Gives a newly made content its text: the text of the inbox's last content
// when the lists are the same, else a new one that starts from it.
void give_text(const std::string& key, InboxContent& c) {
    std::shared_ptr<const InboxContent> last;
    {
        // Only the pointer is fetched under the lock; the comparison, which may cover thousands of
        // items, runs without it.
        std::lock_guard guard(last_made().mutex);
        if (auto it = last_made().entries.find(key); it != last_made().entries.end()) last = it->second;
    }
    if (last && last->text && same_lists(*last, c)) c.text = last->text;
    else c.text = std::make_shared<InboxViewText>(c.items, last && last->text ? last->text.get() : nullptr);
}

// Notes the content as the inbox's last made.
void note_made(const std::string& key, std::shared_ptr<const InboxContent> content) {
    // Must follow give_text for the same inbox. Noted earlier, the new content would replace the
    // previous one before its text could be reused.
    std::lock_guard guard(last_made().mutex);
    auto& entries = last_made().entries;
    if (entries.size() >= kCacheMaxEntries) entries.clear();
    entries.insert_or_assign(key, std::move(content));
}

struct MadeContent {
    InboxContent content;
    std::set<std::uint64_t> pin_ids;  // as listed, with or without a readable record
    bool files_changed = false;       // loading, reconciling or committing changed a file
};

// Loads, reconciles and commits the inbox, then describes it.
Result<MadeContent> make_content(const Dir& root, const AgentRecord& agent, const InboxConfig& config,
                                 std::int64_t now_ms) {
    // The order matters: the inbox is loaded, then reconciled with the runner's files, then
    // committed, and only the committed state is described. A failed load or commit returns its
    // error here, so no view shows a state that was not saved.
    ZELK_TRY(loaded, load_inbox(root, agent.folder, config.runners, now_ms));
    LoadedInbox& inbox = loaded;
    reconcile_runner_files(inbox);
    ZELK_TRY(commit_inbox_state(inbox));

    MadeContent made;
    // Read after the commit, so that changes made by any of the three steps are counted.
    made.files_changed = inbox.files_changed;
    std::set<std::uint64_t>& pins = made.pin_ids;
    // If the listing fails, the set stays empty and the build goes on: the items then show as not
    // pinned and no saved pins are added.
    if (auto listed = list_pin_ids(root, agent.folder)) pins = std::move(*listed);
    // The set drops duplicates and puts the ids in ascending order. Both the binary search in
    // kept_view_lists and the forward walk in make_parts rely on the items having that order.
    const std::set<std::uint64_t> history(inbox.history_ids.begin(), inbox.history_ids.end());
    const std::set<std::uint64_t> queue(inbox.queue_ids.begin(), inbox.queue_ids.end());
    const Sidecar* sc = inbox.loaded_sidecar();

    InboxContent& c = made.content;
    c.run_by = inbox.run_by();
    // The inbox is still described without a usable sidecar: its queue, items and pins are listed,
    // with this error set and without steps or runs.
    if (!sc) c.error = InboxError::sidecar_version;
    // The queue keeps its own order while the items go by id: a queue of 5, 2 is shown as 5, 2
    // although item 2 is listed before item 5.
    c.queue = inbox.queue_ids;
    std::vector<ItemView> items;
    items.reserve(history.size());

    for (std::uint64_t id : history) {
        auto it = inbox.metas.find(id);
        // An id in the history without a loaded record gets no item. A run member with that id
        // still counts as present, because that test looks at the history's ids.
        if (it == inbox.metas.end()) continue;
        const ItemMeta& meta = it->second.meta;
        ItemView item;
        item.id = id;
        item.title = meta.title;
        item.timestamp = meta.timestamp;
        item.sha256 = meta.sha256;
        item.byte_length = meta.byte_length;
        item.queued = queue.count(id) > 0;
        item.pinned = pins.count(id) > 0;
        item.state = effective_state(sc, inbox.queue_ids, id);
        if (sc) {
            if (const Entry* e = get_entry(sc->items, id)) {
                item.run_id = e->run_id;
                json step = entry_step_value(*e);
                // The run id and the checksum are removed from the step because the item carries
                // fields of its own for them.
                step.erase("runId");
                step.erase("sha256");
                // Held by a shared pointer to const, so the copies of the item list made for each
                // view share one JSON value.
                item.step = std::make_shared<const json>(std::move(step));
            }
        }
        items.push_back(std::move(item));
    }
    c.items = std::make_shared<const std::vector<ItemView>>(std::move(items));

    if (sc) {
        for (const auto& [key, run] : sc->runs) {
            RunView rv;
            rv.id = key;
            rv.title = run.title;
            for (const Member& m : run.members) {
                // `ids` and `members` are filled together and stay parallel; the first id is also
                // what sort_run_views orders by.
                rv.ids.push_back(m.id);
                rv.members.push_back(RunMemberView{m.id, m.title, history.count(m.id) > 0});
            }
            c.runs.push_back(std::move(rv));
        }
        sort_run_views(c.runs);
    }

    for (std::uint64_t id : pins) {
        auto meta = read_item_meta_cached(root, pin_meta_path(root, agent.folder, id));
        // A pin without a readable record is left out of the saved list, but its id remains in
        // `pin_ids`: its item still shows as pinned, and its file still counts in the signature.
        if (!meta || !meta->has_value()) continue;
        const ItemMeta& m = (*meta)->meta;
        SavedView s;
        s.ref = SavedRef{RefKind::pin, agent.folder, id};
        s.title = m.title;
        s.origin = agent.folder;
        s.timestamp = m.timestamp;
        s.sha256 = m.sha256;
        s.byte_length = m.byte_length;
        s.in_history = history.count(id) > 0;
        c.pins.push_back(std::move(s));
    }
    return made;
}

// The view of a content under the agent's row of the configuration.
InboxViewBuild view_of_content(const Dir& root, const AgentRecord& agent, const InboxConfig& config,
                               const InboxContent& c) {
    InboxViewBuild out;
    InboxView& v = out.view;
    // The row's fields are taken from the current configuration, so a changed name, avatar or hot
    // key appears without reloading the inbox.
    v = failed_inbox_view(root, agent, c.run_by, c.error);
    v.queue = c.queue;
    // Copied and not moved, because the content may be in a cache and in use by other threads.
    v.items = *c.items;
    v.runs = c.runs;
    // When this is set, the serializers take the items from the text's own list and not from
    // `v.items`. Code that edits a view's lists afterwards must also reset the text, or the edit
    // will not appear in the written snapshot.
    v.text = c.text;
    out.pins = c.pins;
    // Hot keys are found by the agent's folder and then by the pin's id in decimal text, so pin 42
    // is looked up as "42". They are set on the copied pins, which leaves the shared content
    // without them.
    const auto hotkeys = config.pin_hotkeys.find(agent.folder);
    if (hotkeys != config.pin_hotkeys.end())
        for (SavedView& s : out.pins)
            if (auto h = hotkeys->second.find(std::to_string(s.ref.id)); h != hotkeys->second.end())
                s.hotkey = h->second;
    return out;
}

}  // namespace

Result<InboxViewBuild> build_inbox_view(const Dir& root, const AgentRecord& agent, const InboxConfig& config,
                                        std::int64_t now_ms) {
    // The quick path: no record is read and no state is committed, only the status of the files is
    // compared.
    if (auto kept = kept_content(root, agent.folder, config)) return view_of_content(root, agent, config, *kept);

    // Must come before the first read. A later moment would let a file changed during loading pass
    // as settled.
    const std::int64_t read_from_ns = system_time_ns();
    ZELK_TRY(made, make_content(root, agent, config, now_ms));
    // Has to happen while the content can still be modified; on the next line it becomes const and
    // shared.
    give_text(inbox_dir_path(root, agent.folder).string(), made.content);
    auto content = std::make_shared<const InboxContent>(std::move(made.content));
    InboxViewBuild out = view_of_content(root, agent, config, *content);
    out.view.changed = made.files_changed;
    note_made(inbox_dir_path(root, agent.folder).string(), content);
    // A build that changed files is not kept, since it has just written to the entries a signature
    // would describe. The next build loads the inbox again and can keep the result if it finds
    // nothing to change.
    if (!made.files_changed) keep_content(root, agent.folder, config, made.pin_ids, read_from_ns, std::move(content));
    return out;
}

// False has two meanings: the id is not listed, or no kept content holds at the moment. A caller
// can therefore rely on true alone.
bool kept_view_lists(const Dir& root, std::string_view agent, const InboxConfig& config, std::uint64_t id) {
    auto kept = kept_content(root, agent, config);
    if (!kept) return false;
    const std::vector<ItemView>& items = *kept->items;
    // With items 3, 7 and 9, a search for 8 stops at 9 and the test below gives false; a search
    // for 7 stops at 7 and gives true.
    auto it = std::lower_bound(items.begin(), items.end(), id,
                               [](const ItemView& v, std::uint64_t want) { return v.id < want; });
    return it != items.end() && it->id == id;
}

// Asks just whether an entry exists, without comparing its signature. That makes it cheap enough
// to sort inboxes into quick and slow ones, but the entry may be outdated and the build may still
// have to load.
bool has_kept_view(const Dir& root, std::string_view agent) {
    std::lock_guard guard(content_cache().mutex);
    return content_cache().entries.count(inbox_dir_path(root, agent).string()) > 0;
}

void clear_view_cache() {
    {
        // The inner scope releases this mutex before the other is taken. The two are not held
        // together anywhere here, so there is no lock order to keep.
        std::lock_guard guard(last_made().mutex);
        last_made().entries.clear();
    }
    std::lock_guard guard(content_cache().mutex);
    content_cache().entries.clear();
}

namespace {

// J is either the sorted or the insertion-ordered JSON type. An absent value becomes null, so its
// key still appears in the output.
template <class J>
J opt_text(const std::optional<std::string>& t) {
    return t ? J(utf8_text(*t)) : J(nullptr);
}

template <class J>
J opt_error(const std::optional<InboxError>& e) {
    return e ? J(std::string(error_code_str(*e))) : J(nullptr);
}

template <class J>
J id_list(const std::vector<std::uint64_t>& ids) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    J a = J::array();
    for (std::uint64_t id : ids) a.push_back(id);
    return a;
}

template <class J>
J opt_value(const std::optional<json>& v) {
    return v ? J(*v) : J(nullptr);
}

template <class J>
J opt_value(const std::shared_ptr<const json>& v) {
    return v ? J(*v) : J(nullptr);
}

// For the ordered type, the order of these assignments is the order of the keys. write_item
// repeats it by hand in its unsorted branch, so a field added here must be added in both of its
// branches and in same_item.
template <class J>
J item_value(const ItemView& i) {
    J o = J::object();
    o["id"] = i.id;
    o["title"] = utf8_text(i.title);
    o["timestamp"] = utf8_text(i.timestamp);
    o["sha256"] = utf8_text(i.sha256);
    o["byteLength"] = i.byte_length;
    o["queued"] = i.queued;
    o["pinned"] = i.pinned;
    o["runId"] = opt_text<J>(i.run_id);
    o["state"] = std::string(item_state_str(i.state));
    o["step"] = opt_value<J>(i.step);
    return o;
}

template <class J>
J run_value(const RunView& r) {
    J o = J::object();
    o["id"] = utf8_text(r.id);
    o["title"] = utf8_text(r.title);
    o["ids"] = id_list<J>(r.ids);
    J members = J::array();
    for (const auto& m : r.members) {
        J mo = J::object();
        mo["id"] = m.id;
        mo["title"] = utf8_text(m.title);
        mo["present"] = m.present;
        members.push_back(std::move(mo));
    }
    o["members"] = std::move(members);
    return o;
}

template <class J>
J inbox_value(const InboxView& v) {
    J o = J::object();
    o["agent"] = utf8_text(v.agent);
    o["name"] = utf8_text(v.name);
    o["avatar"] = opt_value<J>(v.avatar);
    // Unlike the other optional fields, the count is left out altogether when absent. write_inbox
    // follows the same rule in both key orders.
    if (v.open_count) o["count"] = *v.open_count;
    o["parked"] = v.parked;
    o["hotkey"] = opt_text<J>(v.hotkey);
    o["digit"] = opt_text<J>(v.digit);
    o["runBy"] = utf8_text(v.run_by);
    o["error"] = opt_error<J>(v.error);
    o["queue"] = id_list<J>(v.queue);
    J items = J::array();
    for (const auto& i : v.items) items.push_back(item_value<J>(i));
    o["items"] = std::move(items);
    J runs = J::array();
    for (const auto& r : v.runs) runs.push_back(run_value<J>(r));
    o["runs"] = std::move(runs);
    return o;
}

template <class J>
J saved_value(const SavedView& s) {
    J o = J::object();
    // The reference is made as a sorted JSON value and then converted, so its inner keys have the
    // same order in both outputs.
    o["ref"] = J(saved_ref_value(s.ref));
    o["title"] = utf8_text(s.title);
    o["origin"] = opt_text<J>(s.origin);
    o["timestamp"] = utf8_text(s.timestamp);
    o["sha256"] = utf8_text(s.sha256);
    o["byteLength"] = s.byte_length;
    o["hotkey"] = opt_text<J>(s.hotkey);
    o["inHistory"] = s.in_history;
    return o;
}

// Builds the whole tree from the view's own lists and does not use the shared text.
// write_snapshot_text must produce the same keys and values.
template <class J>
J snapshot_json(const Snapshot& s) {
    J o = J::object();
    o["available"] = s.available;
    o["reason"] = opt_text<J>(s.reason);
    o["error"] = opt_error<J>(s.error);
    o["generation"] = s.generation;
    J runners = J::array();
    for (const auto& r : s.runners) runners.push_back(utf8_text(r));
    o["runners"] = std::move(runners);
    J inboxes = J::array();
    for (const auto& v : s.inboxes) inboxes.push_back(inbox_value<J>(v));
    o["inboxes"] = std::move(inboxes);
    J saved = J::array();
    for (const auto& v : s.saved) saved.push_back(saved_value<J>(v));
    o["saved"] = std::move(saved);
    o["root"] = opt_text<J>(s.root);
    o["agentsPath"] = opt_text<J>(s.agents_path);
    return o;
}

}  // namespace

namespace {

// The snapshot's text written straight from the records, in either key
// order, byte for byte what the JSON library writes for the same values:
// compact, non-ASCII as it stands, bytes that are not UTF-8 as U+FFFD.
class TextWriter {
public:
    // Appends to a string owned by the caller, which must outlive the writer. Several writers may
    // take turns on one string, as write_snapshot_text and write_inbox do, because no writer holds
    // a position of its own.
    explicit TextWriter(std::string& out) : out_(out) {}

    void raw(std::string_view s) { out_ += s; }
    void key(std::string_view k) {
        out_ += '"';
        out_ += k;
        out_ += "\":";
    }
    void text(std::string_view s) {
        // Text with broken bytes goes as a whole through the general quoting routine, so the loop
        // below can assume valid UTF-8 and look at single bytes.
        if (!is_valid_utf8(s)) {
            out_ += json_quote(s);
            return;
        }
        out_ += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Ordinary bytes, including those of multi-byte characters, are passed over and copied
            // later in one piece. For a"b the loop copies a, writes the escaped quote and restarts
            // the run at b.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += kHex[c >> 4];
                    out_ += kHex[c & 15];
                }
            }
        }
        // Copies what follows the last escape, or the whole text if there was none; an empty text
        // leaves just the two quotes.
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }
    void opt_text(const std::optional<std::string>& t) {
        if (t) text(*t);
        else out_ += "null";
    }
    void number(std::uint64_t n) {
        // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and
        // `ec` needs no check. The signed case below also needs at most 20 characters, sign
        // included.
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, end);
    }
    void boolean(bool b) { out_ += b ? "true" : "false"; }
    void opt_error(const std::optional<InboxError>& e) {
        if (e) text(error_code_str(*e));
        else out_ += "null";
    }
    void value(const json* v) {
        if (v) any(*v);
        else out_ += "null";
    }
    // A JSON value as the library writes it compactly; floating numbers
    // (which no record here holds) are left to the library.
    void any(const json& v) {
        switch (v.type()) {
            case json::value_t::null: out_ += "null"; return;
            case json::value_t::boolean: boolean(v.get<bool>()); return;
            case json::value_t::string: text(v.get_ref<const std::string&>()); return;
            // Unsigned numbers are kept apart from signed ones because values above the signed
            // 64-bit maximum would not survive a conversion.
            case json::value_t::number_unsigned: number(v.get<std::uint64_t>()); return;
            case json::value_t::number_integer: {
                const std::int64_t n = v.get<std::int64_t>();
                char buf[24];
                auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
                out_.append(buf, end);
                return;
            }
            case json::value_t::array: {
                out_ += '[';
                bool first = true;
                for (const json& e : v) {
                    if (!first) out_ += ',';
                    first = false;
                    any(e);
                }
                out_ += ']';
                return;
            }
            case json::value_t::object: {
                out_ += '{';
                bool first = true;
                // Nested keys come in the JSON value's own order, whichever key order was chosen
                // for the records around it.
                for (const auto& [k, e] : v.items()) {
                    if (!first) out_ += ',';
                    first = false;
                    text(k);
                    out_ += ':';
                    any(e);
                }
                out_ += '}';
                return;
            }
            default: out_ += v.dump(-1, ' ', false, json::error_handler_t::replace); return;
        }
    }
    void ids(const std::vector<std::uint64_t>& list) {
        out_ += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i) out_ += ',';
            number(list[i]);
        }
        out_ += ']';
    }

private:
    std::string& out_;
};

// The key names are fixed text that needs no escaping, so they are written together with their
// punctuation. Each branch spells out one complete key order; a new field has to go in its
// alphabetical place in the first and in item_value's place in the second.
void write_item(TextWriter& w, const ItemView& i, bool sorted) {
    if (sorted) {
        w.raw("{\"byteLength\":");
        w.number(i.byte_length);
        w.raw(",\"id\":");
        w.number(i.id);
        w.raw(",\"pinned\":");
        w.boolean(i.pinned);
        w.raw(",\"queued\":");
        w.boolean(i.queued);
        w.raw(",\"runId\":");
        w.opt_text(i.run_id);
        w.raw(",\"sha256\":");
        w.text(i.sha256);
        w.raw(",\"state\":");
        w.text(item_state_str(i.state));
        w.raw(",\"step\":");
        w.value(i.step.get());
        w.raw(",\"timestamp\":");
        w.text(i.timestamp);
        w.raw(",\"title\":");
        w.text(i.title);
        w.raw("}");
        return;
    }
    w.raw("{\"id\":");
    w.number(i.id);
    w.raw(",\"title\":");
    w.text(i.title);
    w.raw(",\"timestamp\":");
    w.text(i.timestamp);
    w.raw(",\"sha256\":");
    w.text(i.sha256);
    w.raw(",\"byteLength\":");
    w.number(i.byte_length);
    w.raw(",\"queued\":");
    w.boolean(i.queued);
    w.raw(",\"pinned\":");
    w.boolean(i.pinned);
    w.raw(",\"runId\":");
    w.opt_text(i.run_id);
    w.raw(",\"state\":");
    w.text(item_state_str(i.state));
    w.raw(",\"step\":");
    w.value(i.step.get());
    w.raw("}");
}

void write_run(TextWriter& w, const RunView& r, bool sorted) {
    w.raw("{\"id\":");
    w.text(r.id);
    // The title is the one key of a run that moves: it follows the id in declared order and comes
    // last in sorted order. Within a member, `present` and `title` change places.
    if (!sorted) {
        w.raw(",\"title\":");
        w.text(r.title);
    }
    w.raw(",\"ids\":");
    w.ids(r.ids);
    w.raw(",\"members\":[");
    for (std::size_t k = 0; k < r.members.size(); ++k) {
        const RunMemberView& m = r.members[k];
        if (k) w.raw(",");
        w.raw("{\"id\":");
        w.number(m.id);
        if (sorted) {
            w.raw(",\"present\":");
            w.boolean(m.present);
            w.raw(",\"title\":");
            w.text(m.title);
        } else {
            w.raw(",\"title\":");
            w.text(m.title);
            w.raw(",\"present\":");
            w.boolean(m.present);
        }
        w.raw("}");
    }
    w.raw("]");
    if (sorted) {
        w.raw(",\"title\":");
        w.text(r.title);
    }
    w.raw("}");
}

// The lists' text. Items are written in ascending id order, as are the
// prior parts': an item written there from the same values is copied.
InboxViewText::Parts make_parts(const InboxView& v, const std::shared_ptr<const std::vector<ItemView>>& from,
                                bool sorted, const InboxViewText::Parts* prior) {
    InboxViewText::Parts p;
    p.from = from;
    // Without a shared list the view's own items are used. `p.from` then stays null, which marks
    // these parts as unfit to copy from later.
    const std::vector<ItemView>& list = from ? *from : v.items;
    TextWriter(p.queue).ids(v.queue);
    TextWriter items(p.items);
    // An estimate to avoid repeated growth: the previous size plus an eighth, so 80000 bytes
    // reserve 90000, or 320 bytes an item when there is no earlier text. A wrong guess affects
    // speed and not the result.
    p.items.reserve(prior && !prior->items.empty() ? prior->items.size() + prior->items.size() / 8
                                                   : list.size() * 320);
    p.item_ends.reserve(list.size());
    const std::vector<ItemView>* before = prior && prior->from ? prior->from.get() : nullptr;
    // Moves forward only, so both lists are passed once. With earlier ids 3, 5, 8 and new ids 5,
    // 8, 9, it steps to 5, then to 8, then past the end, and 9 is written afresh.
    std::size_t j = 0;
    items.raw("[");
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (k) items.raw(",");
        const ItemView& item = list[k];
        bool copied = false;
        if (before) {
            while (j < before->size() && (*before)[j].id < item.id) ++j;
            if (j < before->size() && same_item((*before)[j], item)) {
                // Skips the comma after the previous item, or the opening bracket for the first.
                // With item texts of 10 and 12 bytes the ends are 11 and 24: the first starts at 1
                // and the second at 12, giving lengths of 10 and 12 again.
                const std::size_t start = j ? prior->item_ends[j - 1] + 1 : 1;
                p.items.append(prior->items, start, prior->item_ends[j] - start);
                copied = true;
            }
        }
        if (!copied) write_item(items, item, sorted);
        // Recorded for copied and newly written items alike, before the next comma, so that this
        // text can serve as the prior of the next one.
        p.item_ends.push_back(p.items.size());
    }
    items.raw("]");
    TextWriter runs(p.runs);
    runs.raw("[");
    for (std::size_t k = 0; k < v.runs.size(); ++k) {
        if (k) runs.raw(",");
        write_run(runs, v.runs[k], sorted);
    }
    runs.raw("]");
    return p;
}

// The parts of the view's lists: its shared text's, or written for it alone.
const InboxViewText::Parts& inbox_parts(const InboxView& v, bool sorted, InboxViewText::Parts& own) {
    // The queue and runs come from whichever view asks first. That is sound because contents share
    // a text only when same_lists found those lists equal.
    if (v.text)
        return v.text->get(sorted, [&](const InboxViewText::Parts* prior) {
            return make_parts(v, v.text->shared_items(), sorted, prior);
        });
    // The result is stored in the caller's `own`, which must therefore live as long as the
    // returned reference is used.
    own = make_parts(v, nullptr, sorted, nullptr);
    return own;
}

// Writes the fields of the configuration row anew each time and pastes the three lists as finished
// text. Renaming an agent thus leaves the cached list text usable.
void write_inbox(std::string& out, const InboxView& v, const InboxViewText::Parts& lists, bool sorted) {
    const InboxViewText::Parts* parts = &lists;
    TextWriter w(out);
    const json* avatar = v.avatar ? &*v.avatar : nullptr;
    if (sorted) {
        w.raw("{\"agent\":");
        w.text(v.agent);
        w.raw(",\"avatar\":");
        w.value(avatar);
        if (v.open_count) {
            w.raw(",\"count\":");
            w.number(*v.open_count);
        }
        w.raw(",\"digit\":");
        w.opt_text(v.digit);
        w.raw(",\"error\":");
        w.opt_error(v.error);
        w.raw(",\"hotkey\":");
        w.opt_text(v.hotkey);
        w.raw(",\"items\":");
        w.raw(parts->items);
        w.raw(",\"name\":");
        w.text(v.name);
        w.raw(",\"parked\":");
        w.boolean(v.parked);
        w.raw(",\"queue\":");
        w.raw(parts->queue);
        w.raw(",\"runBy\":");
        w.text(v.run_by);
        w.raw(",\"runs\":");
        w.raw(parts->runs);
        w.raw("}");
        return;
    }
    w.raw("{\"agent\":");
    w.text(v.agent);
    w.raw(",\"name\":");
    w.text(v.name);
    w.raw(",\"avatar\":");
    w.value(avatar);
    if (v.open_count) {
        w.raw(",\"count\":");
        w.number(*v.open_count);
    }
    w.raw(",\"parked\":");
    w.boolean(v.parked);
    w.raw(",\"hotkey\":");
    w.opt_text(v.hotkey);
    w.raw(",\"digit\":");
    w.opt_text(v.digit);
    w.raw(",\"runBy\":");
    w.text(v.run_by);
    w.raw(",\"error\":");
    w.opt_error(v.error);
    w.raw(",\"queue\":");
    w.raw(parts->queue);
    w.raw(",\"items\":");
    w.raw(parts->items);
    w.raw(",\"runs\":");
    w.raw(parts->runs);
    w.raw("}");
}

void write_saved(TextWriter& w, const SavedView& s, bool sorted) {
    // Made once as a JSON value and written by the general writer, so the keys inside the
    // reference are the same in both branches.
    const json ref = saved_ref_value(s.ref);
    if (sorted) {
        w.raw("{\"byteLength\":");
        w.number(s.byte_length);
        w.raw(",\"hotkey\":");
        w.opt_text(s.hotkey);
        w.raw(",\"inHistory\":");
        w.boolean(s.in_history);
        w.raw(",\"origin\":");
        w.opt_text(s.origin);
        w.raw(",\"ref\":");
        w.value(&ref);
        w.raw(",\"sha256\":");
        w.text(s.sha256);
        w.raw(",\"timestamp\":");
        w.text(s.timestamp);
        w.raw(",\"title\":");
        w.text(s.title);
        w.raw("}");
        return;
    }
    w.raw("{\"ref\":");
    w.value(&ref);
    w.raw(",\"title\":");
    w.text(s.title);
    w.raw(",\"origin\":");
    w.opt_text(s.origin);
    w.raw(",\"timestamp\":");
    w.text(s.timestamp);
    w.raw(",\"sha256\":");
    w.text(s.sha256);
    w.raw(",\"byteLength\":");
    w.number(s.byte_length);
    w.raw(",\"hotkey\":");
    w.opt_text(s.hotkey);
    w.raw(",\"inHistory\":");
    w.boolean(s.in_history);
    w.raw("}");
}

std::string write_snapshot_text(const Snapshot& s, bool sorted) {
    // The lists first: their sizes give the whole text's, which is then
    // written into one buffer of about that size.
    std::vector<InboxViewText::Parts> own(s.inboxes.size());
    // Each pointer leads either into a view's shared text or into `own`. That vector has its full
    // size from the start and is not resized, so the pointers stay valid until the text is
    // complete.
    std::vector<const InboxViewText::Parts*> lists(s.inboxes.size());
    // Allows 400 bytes for a saved entry and about 1 KiB for the fields around each inbox's lists.
    // Longer names or titles merely make the string grow.
    std::size_t guess = 1024 + s.saved.size() * 400;
    for (std::size_t k = 0; k < s.inboxes.size(); ++k) {
        lists[k] = &inbox_parts(s.inboxes[k], sorted, own[k]);
        guess += 1024 + lists[k]->queue.size() + lists[k]->items.size() + lists[k]->runs.size();
    }
    std::string out;
    out.reserve(guess);

    TextWriter w(out);
    auto runners = [&] {
        w.raw("[");
        for (std::size_t k = 0; k < s.runners.size(); ++k) {
            if (k) w.raw(",");
            w.text(s.runners[k]);
        }
        w.raw("]");
    };
    auto inboxes = [&] {
        w.raw("[");
        for (std::size_t k = 0; k < s.inboxes.size(); ++k) {
            if (k) w.raw(",");
            // Appends to the same string as `w`; the calls follow one another, so their output
            // lands in sequence.
            write_inbox(out, s.inboxes[k], *lists[k], sorted);
        }
        w.raw("]");
    };
    auto saved = [&] {
        w.raw("[");
        for (std::size_t k = 0; k < s.saved.size(); ++k) {
            if (k) w.raw(",");
            write_saved(w, s.saved[k], sorted);
        }
        w.raw("]");
    };
    // The two branches hold the same nine keys in different orders, and the three lambdas write
    // the arrays wherever the chosen order needs them.
    if (sorted) {
        w.raw("{\"agentsPath\":");
        w.opt_text(s.agents_path);
        w.raw(",\"available\":");
        w.boolean(s.available);
        w.raw(",\"error\":");
        w.opt_error(s.error);
        w.raw(",\"generation\":");
        w.number(s.generation);
        w.raw(",\"inboxes\":");
        inboxes();
        w.raw(",\"reason\":");
        w.opt_text(s.reason);
        w.raw(",\"root\":");
        w.opt_text(s.root);
        w.raw(",\"runners\":");
        runners();
        w.raw(",\"saved\":");
        saved();
        w.raw("}");
        return out;
    }
    w.raw("{\"available\":");
    w.boolean(s.available);
    w.raw(",\"reason\":");
    w.opt_text(s.reason);
    w.raw(",\"error\":");
    w.opt_error(s.error);
    w.raw(",\"generation\":");
    w.number(s.generation);
    w.raw(",\"runners\":");
    runners();
    w.raw(",\"inboxes\":");
    inboxes();
    w.raw(",\"saved\":");
    saved();
    w.raw(",\"root\":");
    w.opt_text(s.root);
    w.raw(",\"agentsPath\":");
    w.opt_text(s.agents_path);
    w.raw("}");
    return out;
}

}  // namespace

// Builds a full JSON tree for callers that need a value; the text serializers do without one. A
// standard exception on the way, such as failed allocation, becomes nullopt and does not reach the
// caller.
std::optional<ordered_json> snapshot_ordered(const Snapshot& snapshot) {
    try {
        return snapshot_json<ordered_json>(snapshot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The declared key order, the same as snapshot_ordered has. The first call may fill the inboxes'
// shared texts, and later calls for unchanged inboxes paste them.
std::optional<std::string> serialize_snapshot(const Snapshot& snapshot) {
    try {
        return write_snapshot_text(snapshot, false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Uses the second slot of each shared text, so its first call writes the lists again even if the
// unsorted text already exists.
std::optional<std::string> serialize_snapshot_sorted(const Snapshot& snapshot) {
    try {
        return write_snapshot_text(snapshot, true);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// This JSON type sorts its keys, so its compact form corresponds to the text of
// serialize_snapshot_sorted.
std::optional<json> snapshot_value(const Snapshot& snapshot) {
    try {
        return snapshot_json<json>(snapshot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zelk::inbox
