// What the store watcher costs the program at rest: the CPU time of one
// wake of its thread with the window shown and nothing changed (the wait on
// the arrivals' descriptor running out, then the pass: the store's
// fingerprint, equal to the last one, so nothing is built or sent), on a
// store of 12 inboxes, each with its drop folder. The floor beside it is
// the least a thread that wakes once a second can do: the same wait on an
// inotify descriptor, and nothing after it. The waits are 2 ms rather
// than a second, so the figures are those of a thread whose caches are
// still warm; a wake after a whole second costs more for both alike.
//
// Each run is 2,000 wakes, timed by the thread's own CPU clock; nine
// repetitions of each run are interleaved in random order, and the summary
// gives the medians per wake and the watcher's ratio to the floor.
#include "bench_store.hpp"
#include "median_summary.hpp"

#include "agent_inbox/drop/store_watcher.hpp"
#include "platform/clock.hpp"
#include "platform/fake/fake_platform.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

using namespace zelk::inbox;
using bench_store::GeneratedStore;

constexpr auto kWait = std::chrono::milliseconds(2);

double thread_cpu_seconds() {
    struct timespec t {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_WatcherIdleWake(benchmark::State& state) {
    GeneratedStore gen(12, 20);
    zelk::platform::fake::FakeApplication app;
    auto window = app.create_window("main");
    window->script([](auto& w) { w.visible = true; });
    std::shared_ptr<InboxStore> store(&gen.store(), [](InboxStore*) {});
    StoreWatcher watcher(app, store);
    ArrivalWake wake(store->root);
    zelk::platform::Clock& clock = zelk::platform::real_clock();
    if (!watcher.pass()) state.SkipWithError("the first pass did not emit");
    // The filing of the first pass changed nothing: the second one only
    // settles the fingerprint.
    (void)watcher.pass();
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        const bool arrived = wake.wait(clock, kWait);
        const bool emitted = watcher.pass();
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (arrived || emitted) {
            state.SkipWithError("the store changed while it was left alone");
            break;
        }
    }
}

void BM_FloorBareWake(benchmark::State& state) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) state.SkipWithError("no inotify");
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        struct pollfd p {fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(kWait.count()));
        state.SetIterationTime(thread_cpu_seconds() - start);
        if (n != 0) {
            state.SkipWithError("the descriptor woke");
            break;
        }
    }
    if (fd >= 0) ::close(fd);
}

class Summary : public zelk::bench::MedianSummary {
public:
    void print() const override {
        const double watcher = get("BM_WatcherIdleWake"), floor = get("BM_FloorBareWake");
        std::printf("\nmedians of 9, CPU time of the thread per wake (the floor: a bare wait on an inotify descriptor)\n");
        std::printf("  watcher, shown window, store unchanged %6.1f us   floor %6.1f us   watcher/floor %.2f\n",
                    watcher, floor, floor > 0 ? watcher / floor : 0.0);
    }

private:
    double measure(const Run& run) const override { return run.GetAdjustedRealTime(); }  // in us
};

}  // namespace

BENCHMARK(BM_WatcherIdleWake)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_FloorBareWake)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(9)->UseManualTime();

int main(int argc, char** argv) {
    Summary summary;
    return zelk::bench::run_interleaved(argc, argv, summary);
}
