// The agent operations over a generated store of 20 inboxes of 1,000 items:
// a rename (the registry saved, the configuration loaded again, AGENTS.md
// refreshed), timed as the operation runs under the store's root lock,
// without the snapshot that the command's answer adds. Target: under 50 ms.
#include "bench_store.hpp"

#include "agent_inbox/agents/agents.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using bench_store::GeneratedStore;
using namespace zelk::inbox;

void BM_RenameAgent(benchmark::State& state) {
    GeneratedStore gen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const nlohmann::json agent = "agent-7";
    // Two names in turn, so that every call writes.
    const nlohmann::json names[] = {"Research Lead", "Research Lead Two"};
    std::size_t turn = 0;
    for (auto _ : state) {
        auto done = run_update_agent(gen.store(), agent, names[turn++ % 2]);
        if (!done.ok()) {
            state.SkipWithError("the rename failed");
            break;
        }
    }
    state.SetLabel(std::to_string(state.range(0)) + " inboxes x " + std::to_string(state.range(1)) + " items");
}

}  // namespace

BENCHMARK(BM_RenameAgent)->Args({20, 1000})->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
