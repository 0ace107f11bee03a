// The saved library, results and clearing operations on the generated store
// of 20 inboxes x 1,000 items, each timed under its locks and without the
// snapshot that the command's answer adds: attaching a 1 MiB result to a
// done item (over the earlier one), writing a saved command (new, then
// edited), and Clear prompts over the whole store. Target: under 100 ms
// each. Clear prompts/1 times what Clear prompts leaves for after its
// answer: removing the files it set aside, outside the locks.
#include "bench_store.hpp"

#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/results.hpp"
#include "agent_inbox/store/saved_library.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using bench_store::GeneratedStore;
using nlohmann::json;
using namespace zelk::inbox;

GeneratedStore& shared_store() {
    static GeneratedStore store(20, 1000);
    return store;
}

void BM_AttachOneMiB(benchmark::State& state) {
    GeneratedStore& g = shared_store();
    // Item 1 of every inbox is done, with no result yet.
    json args{{"agent", "agent-7"}, {"id", 1},          {"text", std::string(1 << 20, 'r')},
              {"ext", "tsv"},       {"source", "file"}, {"redaction", {{"tool", "grid"}, {"summary", "none"}}},
              {"approve", false}};
    for (auto _ : state) {
        auto keys = attach_result(g.store(), args);
        if (!keys) state.SkipWithError(std::string(error_code_str(keys.error())).c_str());
        benchmark::DoNotOptimize(keys);
    }
}

void BM_SavedWrite(benchmark::State& state) {
    GeneratedStore& g = shared_store();
    const bool edit = state.range(0) == 1;
    const json ref = edit ? json{{"kind", "command"}, {"id", 3}} : json(nullptr);
    const std::string body = "select name from people where id = 1;\n";
    for (auto _ : state) {
        auto keys = saved_write(g.store(), ref, "People lookup", body);
        if (!keys) state.SkipWithError(std::string(error_code_str(keys.error())).c_str());
        benchmark::DoNotOptimize(keys);
        if (!edit && keys) {
            // Keep the library under its cap of 100 commands. Without an
            // answer's snapshot: freeing one leaves the allocator work
            // (about 100 ms of merging freed chunks here) that the next
            // large allocation pays, whatever operation it belongs to.
            state.PauseTiming();
            (void)saved_remove(g.store(), (*keys)["ref"]);
            state.ResumeTiming();
        }
    }
}

// Clear prompts under its locks; with `remove` 1, the removal of the
// set-aside files that follows outside the locks (after the answer).
void BM_ClearPrompts(benchmark::State& state) {
    const bool remove = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = std::make_unique<GeneratedStore>(20, 1000);
        auto aside = std::make_unique<SetAside>();
        if (!remove) state.ResumeTiming();
        auto status = clear_prompts(g->store(), *aside);
        if (!status) state.SkipWithError(std::string(error_code_str(status.error())).c_str());
        if (remove) state.ResumeTiming();
        else state.PauseTiming();
        aside->remove();
        if (remove) state.PauseTiming();
        aside.reset();
        g.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_AttachOneMiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SavedWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClearPrompts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
