// A stress run: an agent drops files into two inboxes, paced by the item
// actions so that its drops keep arriving while they run, the watcher takes
// them in as they arrive, and two threads issue item actions and Clear
// prompts. Busy answers are allowed, hangs are not; every drop must end as
// exactly one receipt or one error file, no id may be given twice (Clear
// prompts keeps the id counters), and no record may name a missing file.
//
// The run is bounded by its progress, not by a fixed time: under sanitizers
// on a loaded machine it takes many times longer than alone, so it fails
// only when no drop was taken in and no action answered (busy aside) for a
// long stretch, or after an overall limit far above any slow run.
#include "../inbox_drop/intake_fixture.hpp"
#include "agent_inbox/drop/store_watcher.hpp"
#include "agent_inbox/store/approval.hpp"
#include "agent_inbox/store/clearing.hpp"
#include "agent_inbox/store/item_states.hpp"
#include "agent_inbox/store/results.hpp"
#include "agent_inbox/store/saved_library.hpp"
#include "agent_inbox/store/snapshot.hpp"
#include "agent_inbox/store/snapshot_view.hpp"
#include "library_fixture.hpp"
#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace zelk::inbox::testing {
namespace {

constexpr int kDropsPerAgent = 120;
const std::vector<std::string> kAgents = {"ada", "bob"};
constexpr int kMinActions = 200;
// No drop taken in and no answer but busy for this long is a stall: many
// times the longest wait for a lock (a busy answer), and many times the
// slowest step of a loaded sanitizer run.
constexpr auto kStallLimit = std::chrono::seconds(60);
// The whole run, below the test runner's own limit so that the test says
// what it saw rather than being killed.
constexpr auto kOverallLimit = std::chrono::seconds(240);

std::string drop_name(int i) { return "d" + std::to_string(1000 + i) + ".json"; }

// As an agent writes: a dot-named temporary, then a rename.
void write_drop(const fs::path& dir, int i) {
    const std::string name = drop_name(i);
    const fs::path tmp = dir / ("." + name + ".tmp");
    const std::string text = item_drop("drop " + name, "SELECT " + std::to_string(i));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    ASSERT_EQ(::rename(tmp.c_str(), (dir / name).c_str()), 0);
}

// The finished drops still waiting in an agent's drop folder.
int drops_waiting(const IntakeStore& s, const std::string& agent) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(s.drop_dir(agent)))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.' && e.path().extension() == ".json") ++n;
    return n;
}

// One thread's actions. The queue it works on comes from the snapshots of
// earlier answers.
class Actor {
public:
    Actor(InboxStore& store, unsigned seed) : store_(store), rng_(seed) {}

    // Answers the error codes that are not allowed here ("" when none);
    // `busy` tells whether the answer was busy.
    std::string act(bool& busy) {
        const std::string agent = kAgents[rng_() % kAgents.size()];
        const std::uint64_t id = queued(agent);
        json answer;
        switch (rng_() % 8) {
            case 0: answer = run_clear_prompts(store_); break;
            case 1: answer = run_save_item(store_, agent, id); break;
            case 2: answer = run_read_body(store_, json{{"kind", "item"}, {"agent", agent}, {"id", id}}); break;
            case 3: answer = run_approve(store_, json(agent), json::array({id})); break;
            case 4: answer = run_step(store_, json(agent), json(id), json("done")); break;
            default: answer = run_copy(store_, json{{"kind", "item"}, {"agent", agent}, {"id", id}}); break;
        }
        if (answer.contains("snapshot")) last_ = answer["snapshot"];
        busy = answer["ok"] != true && answer["error"] == "busy";
        if (answer["ok"] == true) return "";
        static const std::set<std::string> allowed = {"busy", "unknown_id", "bad_state", "pin_cap", "not_runner"};
        const std::string code = answer["error"];
        return allowed.count(code) ? "" : code;
    }

private:
    // The first queued item of the last answer's snapshot; when that shows
    // none (Clear prompts empties every queue), of a fresh one.
    std::uint64_t queued(const std::string& agent) {
        for (int look = 0; look < 2; ++look) {
            if (last_.is_object())
                for (const auto& inbox : last_["inboxes"])
                    if (inbox["agent"] == agent && !inbox["queue"].empty()) return inbox["queue"][0];
            if (look == 0) last_ = snapshot_value(load_snapshot(store_)).value_or(json());
        }
        return 1 + rng_() % 40;
    }

    InboxStore& store_;
    std::mt19937 rng_;
    json last_;
};

TEST(LibraryStress, ActionsAndClearPromptsAgainstDropsAndTheWatcher) {
    IntakeStore s(kAgents);
    auto clip = std::make_shared<RecordingClip>();
    auto handle = std::make_shared<InboxStore>();
    handle->root = s.root();
    handle->clipboard = clip;
    // Bob's items are run by a runner, so approving them does something.
    s.configure(kAgents, json{{"runners", {"Cursor"}}});
    ASSERT_EQ(run_set_run_by(*handle, json("bob"), json("Cursor"))["ok"], true);

    platform::fake::FakeApplication app;
    app.create_window("main")->script([](auto& win) { win.visible = true; });
    StoreWatcher watcher(app, handle);

    std::atomic<bool> stop{false};
    std::atomic<int> actions{0};
    std::atomic<int> answered{0};  // actions whose answer was not busy
    std::atomic<int> written{0};   // drops of each agent written
    // One drop for each agent per action answered, so that drops arrive
    // while the actions and Clear prompts run, however slowly they go.
    std::thread agent_thread([&] {
        for (int i = 0; i < kDropsPerAgent && !stop; ++i) {
            while (!stop && answered < i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop) break;
            for (const auto& a : kAgents) write_drop(s.drop_dir(a), i);
            ++written;
        }
    });
    std::vector<std::string> faults[2];
    std::vector<std::thread> actors;
    for (int t = 0; t < 2; ++t)
        actors.emplace_back([&, t] {
            Actor actor(*handle, 17u + static_cast<unsigned>(t));
            while (!stop) {
                bool busy = false;
                if (auto fault = actor.act(busy); !fault.empty()) faults[t].push_back(fault);
                ++actions;
                if (!busy) ++answered;
            }
        });

    // This thread is the watcher, passing as the program's does when a drop
    // arrives (or at the latest after a short wait), until every drop is
    // taken in.
    ArrivalWake wake(s.root());
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto last_progress = started;
    int seen_answered = 0;
    int seen_waiting = -1;
    bool finished = false;
    std::string stalled;
    for (;;) {
        (void)wake.wait(platform::real_clock(), std::chrono::milliseconds(20));
        if (watcher.pass()) wake.follow_tops();
        int waiting = 0;
        for (const auto& a : kAgents) waiting += drops_waiting(s, a);
        const int done = answered;
        if (written == kDropsPerAgent && actions > kMinActions && waiting == 0) {
            finished = true;
            break;
        }
        // Progress: an action answered, or a drop left its folder.
        const auto now = Clock::now();
        if (done != seen_answered || (seen_waiting >= 0 && waiting < seen_waiting)) last_progress = now;
        seen_answered = done;
        seen_waiting = waiting;
        const bool stall = now - last_progress > kStallLimit;
        if (stall || now - started > kOverallLimit) {
            std::ostringstream what;
            what << (stall ? "no progress for " : "not done after ")
                 << std::chrono::duration_cast<std::chrono::seconds>(now - (stall ? last_progress : started)).count()
                 << " s: " << written << " of " << kDropsPerAgent << " drops written per agent, " << waiting
                 << " waiting, " << actions << " actions (" << done << " answered other than busy)";
            stalled = what.str();
            break;
        }
    }
    // Said before the threads are joined: a thread that hangs keeps the
    // join from returning.
    if (!finished) ADD_FAILURE() << stalled;
    stop = true;
    agent_thread.join();
    for (auto& t : actors) t.join();
    if (!finished) return;
    for (const auto& f : faults) EXPECT_TRUE(f.empty()) << f.front();

    // A last build takes in what the threads left. Every Clear prompts
    // removed what it had set aside.
    ASSERT_TRUE(build_snapshot(*handle).ok());
    const fs::path sweep = s.root() / "zelk/sweep";
    EXPECT_TRUE(!present(sweep) || fs::is_empty(sweep));
    for (const auto& agent : kAgents) {
        std::multiset<std::uint64_t> ids;
        for (int i = 0; i < kDropsPerAgent; ++i) {
            const std::string name = drop_name(i);
            const bool receipt = present(s.drop_dir(agent) / "receipts" / name);
            const std::string code = s.error_code(name, agent);
            ASSERT_NE(receipt, !code.empty()) << agent << " " << name << ": exactly one outcome";
            if (!receipt) {
                EXPECT_EQ(code, "queue_cap") << name;
                continue;
            }
            // Kept whole: a loop over a part of a temporary reads freed memory.
            const json parsed = json::parse(s.receipt(name, agent));
            for (const auto& id : parsed.at("ids")) ids.insert(id.get<std::uint64_t>());
        }
        for (auto id : ids) EXPECT_EQ(ids.count(id), 1u) << agent << " id " << id << " given twice";
        expect_records_name_files(s.root(), agent);
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
