// The drop intake's heaviest accepted drop: one file of exactly 31 MiB (a
// run of 30 steps of 1 MiB each, the most one inbox can hold, padded with
// white space), from reading it to its receipt. Target: under 0.5 s. Every
// file is flushed to disk on the way, so the figure depends on the disk as
// much as on the code: ZELK_BENCH_DIR=/dev/shm shows the code alone.
//
// Beside it runs a floor on the same disk: the same file read whole, its
// bytes written to one new file beside it and flushed. Seven repetitions of
// each run are interleaved in random order; the summary gives the medians
// and the intake's ratio to the floor, which travels between machines
// better than the time does.
#include "median_summary.hpp"
#include "agent_inbox/drop/drop_format.hpp"
#include "agent_inbox/drop/drop_intake.hpp"
#include "agent_inbox/store/config.hpp"
#include "agent_inbox/store/intake_iface.hpp"
#include "agent_inbox/store/store_root.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

std::string make_big_drop() {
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

// Made once: every repetition of every run uses the same text.
const std::string& big_drop() {
    static const std::string text = make_big_drop();
    return text;
}

// A fresh folder for the runs, on the disk ZELK_BENCH_DIR names (the
// default is /tmp).
std::string bench_folder() {
    const char* base = std::getenv("ZELK_BENCH_DIR");
    std::string pattern = std::string(base ? base : "/tmp") + "/zelk-bench-intake-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    return pattern;
}

// Writes the drop file and flushes it, so that no write-back of it is left
// to fall inside the timed part.
void put_drop_file(const fs::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
}

void BM_TakeOne31MiBDrop(benchmark::State& state) {
    const std::string folder = bench_folder();
    const fs::path root = fs::path(folder) / "store";
    if (!init_store(root)) std::abort();
    const std::string& text = big_drop();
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
        put_drop_file(file, text);
        auto config = load_config(root);
        if (!config) std::abort();
        state.ResumeTiming();

        auto took = intake_drop_files(root, agent, *config, {"big.json"}, IntakeOptions{});
        if (!took || fs::exists(file)) state.SkipWithError("the drop was not filed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The floor: the drop file read whole into memory, its bytes written to one
// new file beside it, flushed and closed.
void BM_FloorReadWriteFsync31MiB(benchmark::State& state) {
    const std::string folder = bench_folder();
    const std::string& text = big_drop();
    std::vector<char> buffer(text.size() + 1);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path in = fs::path(folder) / ("big" + std::to_string(n) + ".json");
        const fs::path out = fs::path(folder) / ("copy" + std::to_string(n++) + ".body");
        put_drop_file(in, text);
        state.ResumeTiming();

        const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        for (ssize_t r; (r = ::read(fd, buffer.data() + got, buffer.size() - got)) > 0;)
            got += static_cast<std::size_t>(r);
        ::close(fd);
        const int wfd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        std::size_t done = 0;
        while (done < got) {
            const ssize_t w = ::write(wfd, buffer.data() + done, got - done);
            if (w <= 0) std::abort();
            done += static_cast<std::size_t>(w);
        }
        if (::fsync(wfd) != 0 || ::close(wfd) != 0 || got != text.size()) std::abort();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    std::error_code ec;
    fs::remove_all(folder, ec);
}

// The checks alone, in memory: UTF-8, the JSON, the items.
void BM_ReadDrop31MiB(benchmark::State& state) {
    const std::string& text = big_drop();
    for (auto _ : state) {
        auto drop = read_drop(text);
        if (!drop) state.SkipWithError("refused");
        benchmark::DoNotOptimize(drop);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}


// Prints what Google Benchmark prints, keeps each run's median time, and
// at the end a summary of the intake beside its floor.
class Summary : public zelk::bench::MedianSummary {
public:
    void print() const override {
        const double take = get("BM_TakeOne31MiBDrop"), floor = get("BM_FloorReadWriteFsync31MiB"),
                     read = get("BM_ReadDrop31MiB");
        std::printf("\nmedians of 7, wall time (the floor: read the file, write it to one file, fsync)\n");
        std::printf("  intake of one 31 MiB drop %7.0f ms   floor %7.0f ms   intake/floor %.2f   target < 500 ms\n",
                    take, floor, floor > 0 ? take / floor : 0.0);
        std::printf("  its checks alone, in memory %5.0f ms\n", read);
    }

private:
    double measure(const Run& run) const override { return run.GetAdjustedRealTime(); }  // in ms
};

}  // namespace

BENCHMARK(BM_ReadDrop31MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_TakeOne31MiBDrop)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();
BENCHMARK(BM_FloorReadWriteFsync31MiB)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->UseRealTime();

int main(int argc, char** argv) {
    Summary summary;
    return zelk::bench::run_interleaved(argc, argv, summary);
}
