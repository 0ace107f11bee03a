// Snapshot build over a generated store: the time of a build that changes
// nothing, and how long it holds the store's root lock (operations wait at
// most 2 s for it). Two shapes: 24 inboxes of 50 items, 20 of 1,000. Next
// to it, the pruning and the dequeue of a crafted 2 MiB history and queue,
// both done under the root lock.
#include "bench_store.hpp"

#include "agent_inbox/store/atomic_write.hpp"
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/inbox_load.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/model.hpp"
#include "agent_inbox/store/runner.hpp"
#include "agent_inbox/store/sidecar.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/timefmt.hpp"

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
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zelk::inbox;
using bench_store::GeneratedStore;

// `cold`: the parsed records and inbox descriptions kept between builds
// are dropped before each build, as in the first build after a start.
void snapshot_no_change(benchmark::State& state, bool cold) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    double lock_total_ms = 0;
    double lock_max_ms = 0;
    std::int64_t builds = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clear_load_caches();
            clear_view_cache();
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

// The text of a snapshot as the watcher writes it, every inbox written anew
// (the descriptions and their texts dropped before each build, untimed; the
// views are freed untimed too, as they are not the text's).
void BM_SnapshotTextWhole(benchmark::State& state) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t bytes = 0;
    {
        auto warm = build_snapshot(gen.store());
        for (int i = 0; i < 2; ++i)
            if (!warm.ok() || !serialize_snapshot(*warm)) std::abort();
    }
    std::optional<Snapshot> snap;
    for (auto _ : state) {
        state.PauseTiming();
        snap.reset();
        clear_view_cache();
        auto built = build_snapshot(gen.store());
        if (!built.ok()) std::abort();
        snap = std::move(*built);
        state.ResumeTiming();
        auto text = serialize_snapshot(*snap);
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

// The same after a change in one inbox (untimed): its state.json written in
// turns with and without its newest queued id, so that one item leaves the
// queue and comes back. The unchanged inboxes keep their text; the changed
// one copies the text of its unchanged items.
void BM_SnapshotTextOneChanged(benchmark::State& state) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const Dir root(gen.root());
    const fs::path changed = root / "inboxes" / "agent-3" / "state.json";
    std::string keep;
    if (auto read = read_private_file(root, changed, kStateCap); read && read->has_value()) keep = (*read)->bytes;
    else std::abort();
    auto ids = read_state_in(keep);
    if (!ids || ids->queue_ids.empty()) std::abort();
    std::vector<std::uint64_t> fewer = ids->queue_ids;
    fewer.pop_back();
    const std::string texts[2] = {write_state_json(ids->history_ids, ids->next_id, fewer), keep};
    int turn = 0;
    auto before = build_snapshot(gen.store());
    // Twice: the allocator then serves a text of this size from memory it
    // already holds, as in a running app that sends it again and again.
    for (int i = 0; i < 2; ++i)
        if (!before.ok() || !serialize_snapshot(*before)) std::abort();
    std::size_t bytes = 0;
    std::size_t kept = 0;
    Snapshot snap = std::move(*before);
    for (auto _ : state) {
        state.PauseTiming();
        if (!write_private_atomic(root, changed, texts[turn])) std::abort();
        turn ^= 1;
        auto built = build_snapshot(gen.store());
        if (!built.ok()) std::abort();
        kept = 0;
        for (std::size_t i = 0; i < built->inboxes.size() && i < snap.inboxes.size(); ++i)
            if (built->inboxes[i].text && built->inboxes[i].text == snap.inboxes[i].text) ++kept;
        snap = std::move(*built);
        state.ResumeTiming();
        auto text = serialize_snapshot(snap);
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
    state.counters["inboxes_kept"] = static_cast<double>(kept);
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
BENCHMARK(BM_SnapshotTextWhole)->Args({20, 1000})->Unit(benchmark::kMillisecond)->Repetitions(7);
BENCHMARK(BM_SnapshotTextOneChanged)->Args({20, 1000})->Unit(benchmark::kMillisecond)->Repetitions(7);
// Again, after the big stores above have been built and freed in this
// process (a running app holds big stores too).
BENCHMARK(BM_PruneCraftedHistory)->Name("BM_PruneCraftedHistory/after_big_stores")->Unit(benchmark::kMillisecond)->Repetitions(7);

BENCHMARK_MAIN();
