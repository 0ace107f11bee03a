// Stores for the saved library, results and clearing tests: the store
// fixture with a recording clipboard, the answers' error shape, and a switch
// that makes renames onto one file name fail (the crash-safe writer's last
// step), to show what a failed write leaves behind.
#pragma once

#include "../inbox_store/fixture.hpp"
#include "../inbox_store/recording_clip.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox::testing {

using nlohmann::json;

inline json error_answer(const std::string& code) { return json{{"error", code}, {"ok", false}}; }

// Renames onto an entry of this name fail with EIO while set.
void fail_renames_to(const std::string& name);
void stop_failing_renames();

struct RenameFault {
    explicit RenameFault(const std::string& name) { fail_renames_to(name); }
    ~RenameFault() { stop_failing_renames(); }
};

// No record of an inbox names a file that is gone: every id of its
// state.json has its item files, every result record its file, and every
// pin record its body.
inline void expect_records_name_files(const fs::path& root, const std::string& agent) {
    auto state = read_state_in(read_file(state_json_path(root, agent)));
    ASSERT_TRUE(state) << agent;
    for (auto id : state->history_ids) {
        for (const char* ext : {".json", ".body"})
            EXPECT_TRUE(present(history_dir_path(root, agent) / (std::to_string(id) + ext))) << agent << " " << id;
    }
    if (present(sidecar_path(root, agent))) {
        auto sc = read_sidecar_value(json::parse(read_file(sidecar_path(root, agent))));
        ASSERT_TRUE(sc.ok()) << agent;
        for (const auto& [id, e] : sc->items) {
            if (e.result) {
                EXPECT_TRUE(present(root / e.result->path)) << e.result->path;
            }
        }
    }
    if (!present(pins_dir_path(root, agent))) return;
    for (const auto& e : fs::directory_iterator(pins_dir_path(root, agent))) {
        if (e.path().extension() == ".json") {
            EXPECT_TRUE(present(fs::path(e.path()).replace_extension(".body"))) << e.path();
        }
    }
}

// A configured inbox "ops" with items 1 (copied) and 2 (queued), a
// recording clipboard, and helpers to read the store back.
struct LibraryStore {
    FixtureStore s;
    std::shared_ptr<RecordingClip> clip = std::make_shared<RecordingClip>();

    LibraryStore() {
        s.store().clipboard = clip;
        s.configure({"ops"});
        s.add_item("ops", 1, "First", "select 1", 10 * kSec);
        s.add_item("ops", 2, "Second", "select 2", 20 * kSec);
        s.set_state("ops", {1, 2}, 3, {2});
        settle();
    }
    // A first build writes the records that loading makes, so that the
    // generation moves afterwards only for what a test does.
    void settle() { EXPECT_TRUE(build_snapshot(s.store()).ok()); }
    const fs::path& root() const { return s.root(); }
    InboxStore& store() { return s.store(); }
    std::uint64_t generation() { return parse_generation_text(s.generation()); }
    bool has(const std::string& rel) const { return present(s.root() / rel); }
    std::string file(const std::string& rel) const { return read_file(s.root() / rel); }
};

using StoreSetup = std::function<void(LibraryStore&)>;
inline void no_setup(LibraryStore&) {}

// A failure case of an operation that takes a reference.
struct RefCase {
    const char* what;
    json ref;
    StoreSetup setup;
    const char* error;
};

}  // namespace zelk::inbox::testing
