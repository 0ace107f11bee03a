// Approve and send note on one inbox of 1,000 items in a generated store of
// 20 inboxes: the operation as the command runs it under the root lock and
// the inbox's lock (gate, configuration, load, reconciliation, change,
// commit, generation bump), without the snapshot of the answer. Target:
// under 50 ms each.
//
// Every item outside the queue is given a recent entry, so the commit's
// pruning keeps the whole history and each round sees 1,000 items. Between
// rounds, untimed, the item is taken back (or its note undone).
#include "bench_store.hpp"

#include "agent_inbox/store/approval.hpp"
#include "agent_inbox/store/item_states.hpp"
#include "agent_inbox/store/op_frame.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace zelk::inbox;
using bench_store::GeneratedStore;

constexpr int kInboxes = 20;
constexpr int kItems = 1'000;
const std::string kAgent = "agent-7";

// Recent entries for every item outside the queue, matching their records.
void keep_whole_history(GeneratedStore& gen) {
    const Dir root(gen.root());
    const std::vector<std::string> runners = {"Cursor"};
    auto loaded = load_inbox(root, kAgent, runners, now_millis());
    if (!loaded.ok() || loaded->metas.size() != static_cast<std::size_t>(kItems)) std::abort();
    Sidecar sc = loaded->sidecar;
    const std::string recent = format_timestamp_ms(now_millis());
    for (const auto& [id, mf] : loaded->metas) {
        if (std::find(loaded->queue_ids.begin(), loaded->queue_ids.end(), id) != loaded->queue_ids.end()) continue;
        auto [it, fresh] = sc.items.try_emplace(id);
        Entry& e = it->second;
        if (fresh) e.state = ItemState::done;
        e.state_at = recent;
        e.sha256 = mf.meta.sha256;
        e.meta_at = mf.meta.timestamp;
        e.meta_mtime = mf.mtime_ns;
    }
    if (!write_sidecar(root, kAgent, sc)) std::abort();
}

void run_or_abort(InboxStore& store, std::uint64_t id, const InboxOp& op) {
    if (!run_inbox_frame(store, kAgent, id, true, op)) std::abort();
}

void step_or_abort(InboxStore& store, std::uint64_t id, StepAction action) {
    run_or_abort(store, id, [&](const OpContext& ctx) { return apply_step_action(ctx, action, now_millis()); });
}

std::size_t history_size(GeneratedStore& gen) {
    auto loaded = load_inbox(Dir(gen.root()), kAgent, std::vector<std::string>{"Cursor"}, now_millis());
    return loaded.ok() ? loaded->history_ids.size() : 0;
}

void BM_ApproveOneOf1000(benchmark::State& state) {
    GeneratedStore gen(kInboxes, kItems);
    keep_whole_history(gen);
    const std::vector<std::uint64_t> ids = {static_cast<std::uint64_t>(kItems)};
    for (auto _ : state) {
        run_or_abort(gen.store(), 0, [&](const OpContext& ctx) { return approve_items(ctx, ids, now_millis()); });
        state.PauseTiming();
        step_or_abort(gen.store(), ids[0], StepAction::take_back);
        state.ResumeTiming();
    }
    if (history_size(gen) != static_cast<std::size_t>(kItems)) state.SkipWithError("the history was pruned");
    state.SetLabel("20 inboxes, 1,000 items in the inbox");
}

void BM_SendNoteOneOf1000(benchmark::State& state) {
    GeneratedStore gen(kInboxes, kItems);
    keep_whole_history(gen);
    const std::uint64_t id = kItems - 1;
    const std::string text = "Please limit the query to last week's rows.";
    for (auto _ : state) {
        run_or_abort(gen.store(), id, [&](const OpContext& ctx) { return add_note(ctx, "note", text, now_millis()); });
        state.PauseTiming();
        step_or_abort(gen.store(), id, StepAction::undo_note);
        state.ResumeTiming();
    }
    if (history_size(gen) != static_cast<std::size_t>(kItems)) state.SkipWithError("the history was pruned");
    state.SetLabel("20 inboxes, 1,000 items in the inbox");
}

}  // namespace

BENCHMARK(BM_ApproveOneOf1000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_SendNoteOneOf1000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->Repetitions(3);

BENCHMARK_MAIN();
