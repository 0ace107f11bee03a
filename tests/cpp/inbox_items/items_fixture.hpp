// An inbox "ops" of six items for the item operations' tests, each item put
// into any state by writing its entry, the queue and its runner or result
// files; the operations run with a fixed wall time.
#pragma once

#include "../inbox_store/fixture.hpp"
#include "../inbox_store/recording_clip.hpp"
#include "agent_inbox/store/approval.hpp"
#include "agent_inbox/store/item_states.hpp"
#include "agent_inbox/store/op_frame.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zelk::inbox::testing {

using nlohmann::json;

// The states an item is set up in; the last ones carry an attached result.
enum class ItemSetup { waiting, copied, copied_no_entry, sent, approved, running, review, done, done_result, copied_result };

// The clock that step, approve and run_by hand to their operations stands at this instant, 60
// seconds after kT0Ms; note() uses it unless a test passes another time.
inline constexpr std::int64_t kNow = kT0Ms + 60'000;
inline constexpr char kAgent[] = "ops";

// The members queue and sidecar are the test's copy in memory, and write() puts them on disk.
// Operations change the disk alone, so read their effect through state_of, queue_now and
// entry_now; a put() or write() after an operation replaces its result with the older copy.
class ItemsStore {
public:
    static constexpr std::uint64_t kItems = 6;

    // Leaves ids 1 to 6 queued and without entries, which counts as waiting. Item 3 has the body
    // "select 3", the text a copy of it puts on the clipboard.
    explicit ItemsStore(const std::string& run_by = "Cursor") {
        s.store().clipboard = clip;
        s.configure({kAgent}, json{{"runners", {"Cursor", "Claude Code"}}});
        for (std::uint64_t id = 1; id <= kItems; ++id) {
            metas.push_back(s.add_item(kAgent, id, "Step " + std::to_string(id), "select " + std::to_string(id),
                                       static_cast<std::int64_t>(id) * 10 * kSec));
            queue.insert(id);
        }
        sidecar = fresh_sidecar(kAgent);
        sidecar.run_by = run_by;
        write();
    }

    // An entry that matches the item's record, in the given state.
    Entry& entry(std::uint64_t id, ItemState state) {
        Entry e;
        // Records are found by position, so this works for ids 1 to 6 only: an item that a test
        // adds as id 100 lands at index 6, not 99.
        e.sha256 = metas[id - 1].sha256;
        e.meta_at = metas[id - 1].timestamp;
        // Must equal the value the constructor gave add_item, 20 * kSec for item 2, or the entry
        // no longer matches its record.
        e.meta_mtime = static_cast<std::int64_t>(id) * 10 * kSec;
        e.state = state;
        e.state_at = "2025-01-31T09:05:07.000Z";
        // Taken out first and put back only for waiting, so the queue and the entry's state cannot
        // disagree.
        queue.erase(id);
        if (state == ItemState::waiting) queue.insert(id);
        // Replaces an earlier entry whole. The reference lets the caller fill in more fields,
        // which reach the disk with the next write().
        return sidecar.items[id] = e;
    }

    void put(std::uint64_t id, ItemSetup setup) {
        const std::string at = "2025-01-31T09:05:30.000Z";
        switch (setup) {
            // Changes the queue alone: an entry set up earlier for this id stays.
            case ItemSetup::waiting: queue.insert(id); break;
            case ItemSetup::copied: entry(id, ItemState::copied).copied_at = at; break;
            // Neither queued nor recorded, yet still in the history; the state table expects such
            // an item to act as a copied one.
            case ItemSetup::copied_no_entry: queue.erase(id); break;
            case ItemSetup::sent: {
                Entry& e = entry(id, ItemState::sent);
                e.notes.push_back(Note{"note", "older", at, at});
                // One millisecond past kNow, so the undo window of this last note is still open
                // when a step runs at kNow.
                e.notes.push_back(Note{"question", "why?", at, format_timestamp_ms(kNow + 1)});
                break;
            }
            case ItemSetup::approved: approved(id, ItemState::approved); break;
            case ItemSetup::running: approved(id, ItemState::running).running_at = at; break;
            case ItemSetup::review: {
                Entry& e = approved(id, ItemState::review);
                e.running_at = at;
                e.review_at = at;
                break;
            }
            case ItemSetup::done: entry(id, ItemState::done).done_at = at; break;
            case ItemSetup::done_result: with_result(entry(id, ItemState::done), id).done_at = at; break;
            case ItemSetup::copied_result: with_result(entry(id, ItemState::copied), id); break;
        }
        write();
    }

    void write() {
        // Writes history 1 to 6 and next id 7 each time, so a state that a test set directly
        // through s.set_state is lost here.
        s.set_state(kAgent, history(), static_cast<std::int64_t>(kItems + 1),
                    std::vector<std::uint64_t>(queue.begin(), queue.end()));
        s.set_sidecar(kAgent, sidecar);
    }

    std::vector<std::uint64_t> history() const {
        std::vector<std::uint64_t> out;
        for (std::uint64_t id = 1; id <= kItems; ++id) out.push_back(id);
        return out;
    }

    // The tree once the store has settled: its locks made, the runner names
    // cache written and the records refreshed by a snapshot build.
    std::map<std::string, FileMark> settled_marks() {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(build_snapshot(s.store()).ok());
        return tree_marks(s.root());
    }

    // The item's state as the store counts it now.
    ItemState state_of(std::uint64_t id) {
        LoadedInbox l = s.load(kAgent, kNow, {"Cursor", "Claude Code"});
        return effective_state(&l.sidecar, l.queue_ids, id);
    }
    std::vector<std::uint64_t> queue_now() { return s.load(kAgent, kNow, {"Cursor", "Claude Code"}).queue_ids; }
    Entry entry_now(std::uint64_t id) {
        Sidecar sc = s.read_sidecar(kAgent);
        // A missing entry reads as a default one, so its absence shows only through field values.
        return sc.items.count(id) ? sc.items.at(id) : Entry{};
    }
    // The entry's text in the agent's record, as written.
    std::string entry_text(std::uint64_t id) {
        auto v = ordered_json::parse(read_file(sidecar_path(s.root(), kAgent)));
        // For an id without an entry the lookup adds a null, and the text is "null".
        return v["items"][std::to_string(id)].dump(2);
    }

    fs::path runner_dir() const { return s.root() / "zelk" / "runner" / kAgent; }
    fs::path result_file(std::uint64_t id) const {
        return s.root() / "results" / kAgent / (std::to_string(id) + ".tsv");
    }

    json step(const json& id, const json& action) {
        return run_step(s.store(), json(kAgent), id, action, [] { return kNow; });
    }
    json approve(const json& ids) { return run_approve(s.store(), json(kAgent), ids, [] { return kNow; }); }
    json note(const json& id, const json& kind, const json& text, std::int64_t now = kNow) {
        return run_send_note(s.store(), json(kAgent), id, kind, text, [now] { return now; });
    }
    json run_by(const json& who) { return run_set_run_by(s.store(), json(kAgent), who, [] { return kNow; }); }
    // Passes no clock, so the copiedAt it records cannot be compared with kNow.
    json copy(std::uint64_t id) { return run_copy(s.store(), json{{"kind", "item"}, {"agent", kAgent}, {"id", id}}); }

    FixtureStore s;
    std::shared_ptr<RecordingClip> clip = std::make_shared<RecordingClip>();
    std::vector<ItemMeta> metas;
    std::set<std::uint64_t> queue;
    Sidecar sidecar;

private:
    Entry& approved(std::uint64_t id, ItemState state) {
        Entry& e = entry(id, state);
        // Fixed, whatever runner the constructor was given for the sidecar.
        e.run_by = "Cursor";
        e.approved_at = "2025-01-31T09:05:20.000Z";
        return e;
    }
    Entry& with_result(Entry& e, std::uint64_t id) {
        const std::string text = "a\tb\n";
        // The result file is written at once, but its record waits for write(). Hash and size (4
        // bytes) come from the same text, so the two agree.
        write_file(result_file(id), text);
        e.result = ResultMeta{"results/ops/" + std::to_string(id) + ".tsv", sha256_hex(text), text.size(), "tsv",
                              "pasted", "me", Redaction{"off", "", {}, {}}, "2025-01-31T09:05:40.000Z", {}, {}};
        return e;
    }
};

// "ok" for a success, else the answer's error code.
inline std::string outcome(const json& answer) {
    if (answer.value("ok", false)) return "ok";
    return answer.value("error", std::string("?"));
}

}  // namespace zelk::inbox::testing
