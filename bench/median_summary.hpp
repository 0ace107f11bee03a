// What the benchmarks that print a summary share: a reporter that prints what
// Google Benchmark prints and keeps each run's median, and a main that runs
// the repetitions interleaved and prints the summary at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace zelk::bench {

class MedianSummary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                if (auto value = measure(run); value > 0) medians_[run.run_name.function_name] = value;
    }

    // The summary, printed once every run is done.
    virtual void print() const = 0;

protected:
    // What a median run keeps (none when not above 0).
    virtual double measure(const Run& run) const = 0;

    double get(const std::string& name) const {
        auto it = medians_.find(name);
        return it == medians_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> medians_;
};

// Repetitions of the runs in random order, so that a change in the
// machine's load falls on all of them alike; then the summary.
inline int run_interleaved(int argc, char** argv, MedianSummary& summary) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks(&summary);
    summary.print();
    benchmark::Shutdown();
    return 0;
}

}  // namespace zelk::bench
