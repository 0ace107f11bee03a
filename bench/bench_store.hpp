// A generated Agent Inbox store for the benchmarks: inboxes with a full
// history, queued and done items, results, pins and saved commands.
#pragma once

#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/model.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench_store {

namespace fs = std::filesystem;
using namespace zelk::inbox;

inline void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), 0600);
}

// Makes the folder and its missing parents private (mode 0700).
inline void dir(const fs::path& p) {
    if (fs::exists(p)) return;
    dir(p.parent_path());
    fs::create_directory(p);
    ::chmod(p.c_str(), 0700);
}

// A store of `inboxes` inboxes with `items` items each: every item in the
// history with its meta and body, the newest 30 queued, a third of the rest
// with entries (some done, some in review with a result), runs of three
// steps, five pins per inbox and 50 saved commands.
class GeneratedStore {
public:
    GeneratedStore(int inboxes, int items) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = std::string(base) + "/zelk-bench-XXXXXX";
        tmp_ = ::mkdtemp(tmpl.data());
        ::chmod(tmp_.c_str(), 0700);
        make(inboxes, items, tmp_ / "store", 30);
    }
    // A store kept at `at` (a folder that does not exist yet), whose first
    // inbox queues `first_queued` items (room for drops below 30).
    GeneratedStore(int inboxes, int items, const fs::path& at, int first_queued) {
        make(inboxes, items, at, first_queued);
    }

private:
    void make(int inboxes, int items, const fs::path& at, int first_queued) {
        root_ = at;
        if (!init_store(root_)) std::abort();
        nlohmann::json cfg = nlohmann::json::object();
        cfg["inboxes"] = nlohmann::json::array();
        cfg["hotkeys"] = {{"inboxes", nlohmann::json::object()}, {"pins", nlohmann::json::object()}};
        cfg["runners"] = {"Cursor"};
        for (int a = 0; a < inboxes; ++a) {
            const std::string agent = "agent-" + std::to_string(a);
            cfg["inboxes"].push_back(agent);
            if (a < 9) cfg["hotkeys"]["inboxes"][agent] = {{"display", "Cmd+Opt+" + std::to_string(a + 1)},
                                                          {"keyCode", 18},
                                                          {"modifiers", 2304}};
            make_inbox(agent, items, a == 0 ? first_queued : 30);
        }
        if (!write_config_file(root_, cfg)) std::abort();
        dir(root_ / "commands");
        CommandsState cs;
        for (std::uint64_t id = 1; id <= 50; ++id) {
            const std::string body = "echo command " + std::to_string(id);
            put(root_ / "commands" / (std::to_string(id) + ".body"), body);
            put(root_ / "commands" / (std::to_string(id) + ".json"), meta_text("command", id, body, false));
            cs.ids.push_back(id);
        }
        cs.next_id = 51;
        put(root_ / "commands/state.json", write_commands_state(cs));
        store_.root = root_;
        // The first build settles the store (entries refreshed, runs found).
        auto first = build_snapshot(store_);
        if (!first.ok()) std::abort();
        for (const auto& v : first->inboxes)
            if (v.error || v.items.size() != static_cast<std::size_t>(items)) std::abort();
        // A store at rest: its files last changed more than the cache's
        // settling time ago (the watcher builds once a second; a store that
        // changed within it is the changed case, not this one).
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        if (!build_snapshot(store_).ok()) std::abort();
    }

public:
    ~GeneratedStore() {
        if (tmp_.empty()) return;
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }
    InboxStore& store() { return store_; }
    const fs::path& root() const { return root_; }

private:
    static std::string meta_text(const std::string& agent, std::uint64_t id, const std::string& body, bool pinned) {
        ItemMeta m;
        m.agent = agent;
        m.byte_length = body.size();
        m.id = id;
        m.pinned = pinned;
        m.sha256 = sha256_hex(body);
        m.timestamp = format_timestamp_s(1'738'314'307'000LL + static_cast<std::int64_t>(id) * 1000);
        m.title = (id % 3 == 0 ? "Deploy: step " : "Query ") + std::to_string(id);
        return write_item_meta(m);
    }

    void make_inbox(const std::string& agent, int items, int queued) {
        const fs::path inbox = root_ / "inboxes" / agent;
        dir(inbox / "history");
        dir(inbox / "pins");
        dir(root_ / "results" / agent);
        std::vector<std::uint64_t> history, queue;
        Sidecar sc = fresh_sidecar(agent);
        sc.run_by = "Cursor";
        for (std::uint64_t id = 1; id <= static_cast<std::uint64_t>(items); ++id) {
            const std::string body = "select " + std::to_string(id) + " from t where x = 1;\n";
            put(inbox / "history" / (std::to_string(id) + ".body"), body);
            const fs::path meta = inbox / "history" / (std::to_string(id) + ".json");
            put(meta, meta_text(agent, id, body, false));
            // Steps of a run are filed within a few milliseconds of each
            // other; other items a second apart.
            struct timespec t[2];
            t[0].tv_sec = 1'700'000'000 + static_cast<time_t>(id / 3) * 2;
            t[0].tv_nsec = static_cast<long>(id % 3) * 1'000'000;
            t[1] = t[0];
            ::utimensat(AT_FDCWD, meta.c_str(), t, 0);
            history.push_back(id);
            if (id + queued > static_cast<std::uint64_t>(items)) {
                queue.push_back(id);
            } else if (id % 3 == 1) {
                Entry e;
                e.state = id % 2 ? ItemState::done : ItemState::review;
                e.state_at = "2025-02-01T00:00:00.000Z";
                if (e.state == ItemState::review) {
                    const std::string text = "a\tb\n1\t2\n";
                    put(root_ / "results" / agent / (std::to_string(id) + ".tsv"), text);
                    e.result = ResultMeta{"results/" + agent + "/" + std::to_string(id) + ".tsv", sha256_hex(text),
                                          text.size(), "tsv", "pasted", "me", Redaction{"off", "", {}, {}},
                                          "2025-02-01T00:00:00.000Z", {}, {}};
                }
                sc.items[id] = e;
            }
        }
        for (std::uint64_t id = 1; id <= 5; ++id) {
            const std::string body = "pinned " + std::to_string(id);
            put(inbox / "pins" / (std::to_string(id) + ".body"), body);
            put(inbox / "pins" / (std::to_string(id) + ".json"), meta_text(agent, id, body, true));
        }
        put(inbox / "state.json", write_state_json(history, items + 1, queue));
        if (!write_sidecar(root_, agent, sc)) std::abort();
    }

    fs::path tmp_;
    fs::path root_;
    InboxStore store_;
};

}  // namespace bench_store
