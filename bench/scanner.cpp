// The secret scanner's throughput on 32 MiB of text: typical agent text
// (SQL, prompts, shell commands, prose with numbers, some non-ASCII) and
// hostile text (near misses of every rule, packed close together). Neither
// holds a secret, so every rule runs over the whole text. Figures are in
// MB/s (10^6 bytes per second) of processor time; the targets are 300 and
// 100.
//
// Beside each text runs a floor: one memchr pass over the same bytes for a
// byte they do not hold, which reads them at the machine's memory speed.
// Seven repetitions of the four runs are interleaved in random order; the
// summary at the end gives each median and the scanner's share of the
// floor's speed, which travels between machines better than MB/s do.
//   build/bench_scanner [--benchmark_repetitions=N]
#include "median_summary.hpp"
#include "agent_inbox/secret/scanner.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kSize = 32u << 20;

std::string fill(const std::vector<std::string>& pieces, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::string text;
    text.reserve(kSize + 512);
    while (text.size() < kSize) text += pieces[pick(rng)];
    text.resize(kSize);
    // Cut back to a whole character.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    if (auto kind = zelk::inbox::secret_kind(text)) {
        // Show where: the shortest start of the text that holds it.
        std::size_t lo = 0, hi = text.size();
        while (lo < hi) {
            std::size_t mid = (lo + hi) / 2;
            if (zelk::inbox::secret_kind(std::string_view(text).substr(0, mid))) hi = mid;
            else lo = mid + 1;
        }
        std::size_t from = lo > 80 ? lo - 80 : 0;
        std::fprintf(stderr, "bench text holds a secret (%s) ending at %zu: %s\n", std::string(*kind).c_str(), lo,
                     text.substr(from, lo - from).c_str());
        std::abort();
    }
    return text;
}

const std::string& typical() {
    static const std::string text = fill(
        {
            "SELECT p.person_id, p.first_name, p.last_name, COUNT(g.gift_id) AS gifts\n"
            "FROM people p LEFT JOIN gifts g ON g.person_id = p.person_id\n"
            "WHERE g.given_on >= '2024-01-01' AND g.fund_code IN (12, 14, 31)\n"
            "GROUP BY p.person_id, p.first_name, p.last_name ORDER BY gifts DESC;\n",
            "Please summarise the attendance numbers for the last 12 weeks, grouped by service time "
            "(9:00 and 11:15), and flag any week where attendance dropped by more than 15% compared "
            "with the four-week average. Keep names out of the summary.\n",
            "cd ~/reports && ls -la *.csv | sort -k5 -n\n"
            "grep -c 'volunteer' roster_2024-03.csv\n"
            "python3 tools/merge.py --in data/export_v2.json --out out/merged.json --limit=500\n",
            "The small-group leaders meet on the second Tuesday of each month at 7:30 pm in room 204. "
            "Bring the sign-up sheets from Sunday; we need at least 6 volunteers for the café rota.\n",
            "UPDATE households SET mailing_opt_in = 0 WHERE household_id = 4417 AND status <> 'archived';\n",
            "Gemeindebrief für März: Gottesdienst um 10 Uhr, danach Kirchencafé. Über 120 Besucher.\n",
            "let total = rows.filter(r => r.amount > 0).reduce((a, r) => a + r.amount, 0); // sum of gifts\n",
            "Version 1.3.0 (build 2024.11.05-2) fixes the export of batch #318 and the page count.\n",
        },
        1);
    return text;
}

const std::string& hostile() {
    static const std::string text = fill(
        {
            "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0;",          // long card-like chains
            "4111-1111-1111-1112;", "4111 1111 1111 1111 1;",      // Luhn and grouping misses
            "1234567890123456789012345;",
            "123-45-678 ", "000-00-0000 ", "666-12-3456 ",       // SSN-like
            "212-555-010 ", "(212) 555-010 ", "+1 212 555 010 ", "112.555.0100 ",
            "AKIA0123456789ABCDE ", "AKIAAKIAAKIA ",             // AWS-like
            "ghp_short ", "github_pat_x ", "xoxb-123 ", "sk-ant-x ", "sk-proj-y ", "sk_live_1 ", "rk_live_2 ",
            "AIzaSy ", "sk-abc ", "___---___--- ",
            "Authorization: Bearer short ", "authorization:bearer;",
            "password=changeme ", "api_key = \"your_api_key\" ", "SECRET: aaaaaaaa ", "db_password=PASSWORD ",
            "password\t\t\t = ;", "::::==== ;",
            "mysql://user@host ", "postgres://u:p/x ", "redis://:x@y ", "xmongodb://u:p@h ",
            "a@b ", "a@b.c ", "x@@y..z ", "@@@@ ",
            "-----BEGIN CERTIFICATE----- ", "----------------- ",
            "\u0661\u0662\u0663\u0664 \u0665\u0666\u0667\u0668 ", "\u00e9\u00e8\u00ea ",
        },
        2);
    return text;
}

void rate(benchmark::State& state, const std::string& text) {
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(text.size()),
                                                benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
}

void scan(benchmark::State& state, const std::string& text) {
    for (auto _ : state) benchmark::DoNotOptimize(zelk::inbox::secret_kind(text));
    rate(state, text);
}

// The floor: memchr for a byte the text does not hold reads all of it.
void floor(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(std::memchr(text.data(), '\x01', text.size()));
    }
    rate(state, text);
}

void BM_ScanTypical32MiB(benchmark::State& state) { scan(state, typical()); }
void BM_ScanHostile32MiB(benchmark::State& state) { scan(state, hostile()); }
void BM_FloorTypical32MiB(benchmark::State& state) { floor(state, typical()); }
void BM_FloorHostile32MiB(benchmark::State& state) { floor(state, hostile()); }

// Prints what Google Benchmark prints, keeps each run's median MB/s, and
// at the end a summary of the scanner beside its floor.
class Summary : public zelk::bench::MedianSummary {
public:
    void print() const override {
        std::printf("\nmedians, MB/s of processor time (the floor: one memchr pass over the same bytes)\n");
        for (const char* text : {"Typical", "Hostile"}) {
            const double scan = get(std::string("BM_Scan") + text + "32MiB");
            const double floor = get(std::string("BM_Floor") + text + "32MiB");
            if (scan <= 0) continue;
            std::printf("  %-8s scanner %7.0f MB/s   floor %7.0f MB/s   scanner/floor %.4f (%.0fx slower)   target %s\n",
                        text, scan, floor, floor > 0 ? scan / floor : 0.0, scan > 0 ? floor / scan : 0.0,
                        std::string(text) == "Typical" ? ">= 300 MB/s" : ">= 100 MB/s");
        }
    }

private:
    double measure(const Run& run) const override {
        auto it = run.counters.find("MB/s");
        return it == run.counters.end() ? 0.0 : it->second.value / 1e6;
    }
};

}  // namespace

BENCHMARK(BM_ScanTypical32MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_FloorTypical32MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_ScanHostile32MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_FloorHostile32MiB)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    Summary summary;
    return zelk::bench::run_interleaved(argc, argv, summary);
}
