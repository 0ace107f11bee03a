// Snapshot build over a generated store: the time of a build that changes
// nothing, and how long it holds the store's root lock (operations wait at
// most 2 s for it). Two shapes: 24 inboxes of 50 items, 20 of 1,000. Next
// to it, the pruning and the dequeue of a crafted 2 MiB history and queue,
// both done under the root lock.
#include "agent_inbox/hash.hpp"
#include "agent_inbox/inbox_commit.hpp"
#include "agent_inbox/runner.hpp"
#include "agent_inbox/inbox_load.hpp"
#include "agent_inbox/intake_iface.hpp"
#include "agent_inbox/model.hpp"
#include "agent_inbox/sidecar.hpp"
#include "agent_inbox/snapshot.hpp"
#include "agent_inbox/timefmt.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zelk::inbox;

void put(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(p.c_str(), 0600);
}

// Makes the folder and its missing parents private (mode 0700).
void dir(const fs::path& p) {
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
        root_ = tmp_ / "store";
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
            make_inbox(agent, items);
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
    ~GeneratedStore() {
        std::error_code ec;
        fs::remove_all(tmp_, ec);
    }
    InboxStore& store() { return store_; }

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

    void make_inbox(const std::string& agent, int items) {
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
            if (id + 30 > static_cast<std::uint64_t>(items)) {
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

// `cold`: the parsed records kept between builds are dropped before each
// build, as in the first build after a start.
void snapshot_no_change(benchmark::State& state, bool cold) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double lock_total_ms = 0;
    double lock_max_ms = 0;
    std::int64_t builds = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clear_load_caches();
            state.ResumeTiming();
        }
        BuildStats stats;
        auto snap = build_snapshot(gen.store(), &stats);
        if (!snap.ok() || stats.changed || snap->inboxes.empty() || snap->inboxes.back().error) {
            state.SkipWithError("the build failed or changed the store");
            break;
        }
        benchmark::DoNotOptimize(snap->inboxes.data());
        const double ms = std::chrono::duration<double, std::milli>(stats.root_lock_held).count();
        lock_total_ms += ms;
        lock_max_ms = std::max(lock_max_ms, ms);
        ++builds;
    }
    if (builds) {
        state.counters["lock_ms_mean"] = lock_total_ms / static_cast<double>(builds);
        state.counters["lock_ms_max"] = lock_max_ms;
    }
    state.SetLabel(std::to_string(state.range(0)) + " inboxes x " + std::to_string(state.range(1)) + " items");
}

void BM_SnapshotNoChange(benchmark::State& state) { snapshot_no_change(state, false); }
void BM_SnapshotNoChangeCold(benchmark::State& state) { snapshot_no_change(state, true); }

// The snapshot as the page receives it: the build and its JSON text.
void BM_SnapshotSerialize(benchmark::State& state) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    auto snap = build_snapshot(gen.store());
    if (!snap.ok()) std::abort();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = serialize_snapshot(*snap);
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

// A crafted state.json of about 2 MiB: ten-digit ids, one per line.
constexpr std::uint64_t kCraftedFirstId = 1'000'000'000ULL;
constexpr std::size_t kCraftedIds = 131'072;

std::vector<std::uint64_t> crafted_ids() {
    std::vector<std::uint64_t> ids(kCraftedIds);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = kCraftedFirstId + i;
    return ids;
}

// Pruning a history of that size (nothing queued, no entries): the work a
// commit does under the root lock.
void BM_PruneCraftedHistory(benchmark::State& state) {
    const auto ids = crafted_ids();
    const std::string text = write_state_json(ids, static_cast<std::int64_t>(kCraftedFirstId + kCraftedIds), {});
    for (auto _ : state) {
        state.PauseTiming();
        LoadedInbox inbox;
        inbox.agent = "bench";
        inbox.sidecar = fresh_sidecar("bench");
        inbox.history_ids = ids;
        inbox.next_id = static_cast<std::int64_t>(kCraftedFirstId + kCraftedIds);
        inbox.state_dirty = true;
        state.ResumeTiming();
        prune_history(inbox);
        state.PauseTiming();
        benchmark::DoNotOptimize(inbox.pruned_ids.data());
        inbox = LoadedInbox{};
        state.ResumeTiming();
    }
    state.counters["state_json_bytes"] = static_cast<double>(text.size());
}

// Taking that many done items out of the queue, as reconciliation does.
void BM_DequeueCraftedQueue(benchmark::State& state) {
    const auto ids = crafted_ids();
    Sidecar sc = fresh_sidecar("bench");
    for (std::uint64_t id : ids) {
        Entry e;
        e.state = ItemState::done;
        e.state_at = "2025-02-01T00:00:00.000Z";
        sc.items.emplace(id, std::move(e));
    }
    for (auto _ : state) {
        state.PauseTiming();
        LoadedInbox inbox;
        inbox.root = Dir(fs::path("/nonexistent-zelk-bench-root"));
        inbox.agent = "bench";
        inbox.sidecar = sc;
        inbox.history_ids = ids;
        inbox.queue_ids = ids;
        inbox.next_id = static_cast<std::int64_t>(kCraftedFirstId + kCraftedIds);
        state.ResumeTiming();
        reconcile_runner_files(inbox, 0);
        state.PauseTiming();  // freeing the records is not the dequeue's work
        if (!inbox.queue_ids.empty()) state.SkipWithError("the queue was not emptied");
        benchmark::DoNotOptimize(inbox.queue_ids.data());
        inbox = LoadedInbox{};
        state.ResumeTiming();
    }
    state.counters["queued"] = static_cast<double>(kCraftedIds);
}

}  // namespace

BENCHMARK(BM_PruneCraftedHistory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DequeueCraftedQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapshotNoChange)->Args({24, 50})->Args({20, 1000})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SnapshotNoChangeCold)->Args({24, 50})->Args({20, 1000})->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SnapshotSerialize)->Args({24, 50})->Args({20, 1000})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
