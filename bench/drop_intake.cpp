// The drop intake's heaviest accepted drop: one file of exactly 31 MiB (a
// run of 30 steps of 1 MiB each, the most one inbox can hold, padded with
// white space), from reading it to its receipt. Target: under 0.5 s. Every
// file is flushed to disk on the way, so the figure depends on the disk as
// much as on the code: ZELK_BENCH_DIR=/dev/shm shows the code alone.
#include "agent_inbox/config.hpp"
#include "agent_inbox/drop_format.hpp"
#include "agent_inbox/drop_intake.hpp"
#include "agent_inbox/intake_iface.hpp"
#include "agent_inbox/store_root.hpp"

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zelk::inbox;

// Step titles as agents write them: sentences of 20 to 80 characters, some
// with accents or emoji.
const char* const kStepTitles[] = {
    "Find gifts recorded twice for the same family in 2025",
    "R\xC3\xA9sum\xC3\xA9 des dons en double pour l\xE2\x80\x99\xC3\xA9quipe finance \xF0\x9F\x99\x8F",
    "Mark the duplicates as reviewed \xE2\x9C\x85 before Sunday",
    "List members whose e-mail bounced since the spring \xF0\x9F\x93\xAC",
    "Count first-time guests at the S\xC3\xA3o Paulo campus",
    "Send the Advent volunteer rota to the caf\xC3\xA9 team \xE2\x98\x95",
};

std::string big_drop() {
    std::string body;
    body.reserve(kDropBodyLimit);
    while (body.size() + 64 <= kDropBodyLimit) body += "SELECT name, campus FROM members WHERE active = 1;\\n";
    body.resize(kDropBodyLimit, 'x');
    std::string text = "{\"version\":1,\"title\":\"Giving cleanup\",\"items\":[";
    for (int i = 0; i < 30; ++i) {
        if (i) text += ',';
        text += "{\"kind\":\"sql\",\"title\":\"" + std::string(kStepTitles[i % 6]) + " (" + std::to_string(i + 1) +
                ")\",\"body\":\"" + body + "\"}";
    }
    text += "]}";
    if (text.size() > kDropFileLimit) std::abort();
    text.resize(kDropFileLimit, ' ');
    return text;
}

void BM_TakeOne31MiBDrop(benchmark::State& state) {
    // ZELK_BENCH_DIR picks the disk (the default is /tmp).
    const char* base = std::getenv("ZELK_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/zelk-bench-intake-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    const fs::path root = fs::path(pattern) / "store";
    if (!init_store(root)) std::abort();
    const std::string text = big_drop();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string agent = "a" + std::to_string(n++);
        nlohmann::json cfg = {{"inboxes", {agent}}, {"hotkeys", {{"inboxes", nlohmann::json::object()}}}};
        if (!write_config_file(root, cfg)) std::abort();
        for (const fs::path& d : {root / "inboxes", root / "inboxes" / agent, root / "inboxes" / agent / "history"}) {
            fs::create_directories(d);
            ::chmod(d.c_str(), 0700);
        }
        if (!ensure_drop_dirs(root, agent)) std::abort();
        const fs::path file = root / "zelk" / "drop" / agent / "big.json";
        std::ofstream(file, std::ios::binary) << text;
        ::chmod(file.c_str(), 0600);
        auto config = load_config(root);
        if (!config) std::abort();
        state.ResumeTiming();

        auto took = intake_drop_files(root, agent, *config, {"big.json"}, IntakeOptions{});
        if (!took || fs::exists(file)) state.SkipWithError("the drop was not filed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

// The checks alone, in memory: UTF-8, the JSON, the items.
void BM_ReadDrop31MiB(benchmark::State& state) {
    const std::string text = big_drop();
    for (auto _ : state) {
        auto drop = read_drop(text);
        if (!drop) state.SkipWithError("refused");
        benchmark::DoNotOptimize(drop);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_ReadDrop31MiB)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TakeOne31MiBDrop)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
