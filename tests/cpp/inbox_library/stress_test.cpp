// A bounded stress run (at most 30 s): an agent drops files into two
// inboxes while the watcher loops and two threads issue item actions and
// Clear prompts. Busy answers are allowed, hangs are not; every drop must
// end as exactly one receipt or one error file, no id may be given twice
// (Clear prompts keeps the id counters), and no record may name a missing
// file.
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
#include <thread>

namespace zelk::inbox::testing {
namespace {

constexpr int kDropsPerAgent = 120;
const std::vector<std::string> kAgents = {"ada", "bob"};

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

bool drops_left(const IntakeStore& s) {
    for (const auto& a : kAgents)
        for (const auto& e : fs::directory_iterator(s.drop_dir(a)))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.' && e.path().extension() == ".json")
                return true;
    return false;
}

// One thread's actions. The queue it works on comes from the snapshots of
// earlier answers.
class Actor {
public:
    Actor(InboxStore& store, unsigned seed) : store_(store), rng_(seed) {}

    // Answers the error codes that are not allowed here ("" when none).
    std::string act() {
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
            last_ = snapshot_value(load_snapshot(store_)).value_or(json());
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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> stop{false};
    std::atomic<bool> written{false};
    std::thread agent_thread([&] {
        for (int i = 0; i < kDropsPerAgent && !stop; ++i) {
            for (const auto& a : kAgents) write_drop(s.drop_dir(a), i);
            std::this_thread::yield();
        }
        written = true;
    });
    std::vector<std::string> faults[2];
    std::atomic<int> actions{0};
    std::vector<std::thread> actors;
    for (int t = 0; t < 2; ++t)
        actors.emplace_back([&, t] {
            Actor actor(*handle, 17u + static_cast<unsigned>(t));
            while (!stop) {
                if (auto fault = actor.act(); !fault.empty()) faults[t].push_back(fault);
                ++actions;
            }
        });

    // This thread is the watcher, looping until every drop is taken in.
    bool finished = false;
    while (std::chrono::steady_clock::now() < deadline) {
        (void)watcher.pass();
        if (written && actions > 200 && !drops_left(s)) {
            finished = true;
            break;
        }
    }
    stop = true;
    agent_thread.join();
    for (auto& t : actors) t.join();
    ASSERT_TRUE(finished) << "drops still waiting or actions stalled after 30 s";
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
