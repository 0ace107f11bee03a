// Agents writing while snapshots run: four writer processes drop 200 files
// each over three inboxes while one thread loops snapshots and another
// hands items on, for at most 30 s. Every drop must end as exactly one
// receipt or one error file, with ids unique and contiguous per inbox and
// no queue ever over its limit.
#include "intake_fixture.hpp"

#include "agent_inbox/store/inbox_commit.hpp"
#include "agent_inbox/store/item_actions_iface.hpp"
#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace zelk::inbox::testing {
namespace {

// Forked children write the drops and report only through their exit status. The parent loops
// build_snapshot, which files what has arrived, while its own thread runs hand_on to make room in
// the queues. The file names and inboxes follow from the writer and index alone, so the last part
// of the test can work out where each drop went and look up its outcome without hearing from the
// children. The children are forked before the thread starts.
constexpr int kWriters = 4;
constexpr int kDropsEach = 200;
const std::vector<std::string> kAgents = {"ada", "bob", "cy"};

std::string drop_name(int writer, int i) { return "w" + std::to_string(writer) + "-" + std::to_string(i) + ".json"; }
// Writer 2's drop 17 goes to (2 + 17) % 3 = 1, which is bob. Each writer thus moves round the
// inboxes, and each inbox hears from all four writers.
const std::string& agent_of(int writer, int i) { return kAgents[static_cast<std::size_t>(writer + i) % kAgents.size()]; }

// The child's work: plain system calls only.
[[noreturn]] void write_drops(const fs::path& drop_root, int writer) {
    for (int i = 0; i < kDropsEach; ++i) {
        const fs::path dir = drop_root / agent_of(writer, i);
        const std::string name = drop_name(writer, i);
        // The temporary file lies in the same folder, so the rename stays within one file system
        // and the final name appears with the whole text in place. The leading dot keeps it out of
        // drops_left.
        const std::string tmp = (dir / ("." + name + ".tmp")).string();
        const std::string text = item_drop("Weekly attendance export for campus " + name, "SELECT " + std::to_string(i));
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // _exit skips the exit handlers and buffers inherited from the test process. The codes 2,
        // 3 and 4 tell which step failed.
        if (fd < 0) ::_exit(2);
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
        ::close(fd);
        if (::rename(tmp.c_str(), (dir / name).c_str()) != 0) ::_exit(4);
    }
    ::_exit(0);
}

bool drops_left(const IntakeStore& s) {
    for (const auto& a : kAgents)
        for (const auto& e : fs::directory_iterator(s.drop_dir(a)))
            if (e.is_regular_file() && e.path().filename().string()[0] != '.' &&
                e.path().extension() == ".json")
                return true;
    return false;
}

// Hands up to five waiting items of an inbox on, as a copy would.
void hand_on(InboxStore& store, const std::string& agent) {
    // The root lock is taken before the inbox lock. If either is not obtained, this round is
    // skipped and the handler's loop comes back to the inbox.
    auto root = lock_store_root(store);
    if (!root) return;
    auto lock = acquire_lock(inbox_dir_path(root->root, agent) / ".lock");
    if (!lock) return;
    auto inbox = load_inbox(root->root, agent, {}, now_millis());
    if (!inbox || inbox->queue_ids.empty()) return;
    // A copy, because dequeue changes the inbox's own queue while the loop walks it.
    const std::vector<std::uint64_t> queue = inbox->queue_ids;
    for (std::size_t k = 0; k < queue.size() && k < 5; ++k) {
        // The entry must exist before at() below looks it up. Returning here skips the commit, so
        // the changes made so far are not written.
        if (!ensure_entry(*inbox, queue[k])) return;
        inbox->sidecar.items.at(queue[k]).state = ItemState::copied;
        dequeue(*inbox, queue[k]);
    }
    (void)commit_inbox_state(*inbox);
}

TEST(IntakeConcurrency, WritersAgainstSnapshots) {
    IntakeStore s(kAgents);
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never returns from write_drops, so it cannot run the rest of the test.
        if (pid == 0) write_drops(s.root() / "zelk" / "drop", w);
        writers.push_back(pid);
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> largest_queue{0};
    std::thread handler([&] {
        InboxStore other;
        other.root = s.root();
        while (!done) {
            for (const auto& a : kAgents) hand_on(other, a);
            std::this_thread::yield();
        }
    });
    int running = kWriters;
    bool finished = false;
    while (std::chrono::steady_clock::now() < deadline) {
        for (pid_t& pid : writers) {
            int status = 0;
            // WNOHANG keeps the loop going while a child still runs. A finished child's pid
            // becomes 0, so it is neither waited for again nor killed at the end.
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = 0;
                --running;
            }
        }
        // Noted before the snapshot, so the loop ends only after a snapshot that began with the
        // writers finished.
        const bool writers_done = running == 0;
        EXPECT_TRUE(build_snapshot(s.store()).ok());
        for (const auto& a : kAgents)
            if (present(state_json_path(s.root(), a)))
                largest_queue = std::max(largest_queue.load(), s.state(a).queue_ids.size());
        if (writers_done && !drops_left(s)) {
            finished = true;
            break;
        }
    }
    done = true;
    // Joined before the ASSERT below can leave the test, since destroying a running std::thread
    // ends the program.
    handler.join();
    for (pid_t pid : writers)
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    ASSERT_TRUE(finished) << "drops still waiting after 30 s";
    EXPECT_LE(largest_queue.load(), kQueueLimit);

    std::map<std::string, std::vector<std::uint64_t>> ids;
    int receipts = 0, refusals = 0;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kDropsEach; ++i) {
            const std::string& agent = agent_of(w, i);
            const std::string name = drop_name(w, i);
            const bool receipt = present(s.drop_dir(agent) / "receipts" / name);
            const std::string code = s.error_code(name, agent);
            // Having both a receipt and an error file fails, and so does having neither.
            ASSERT_NE(receipt, !code.empty()) << name << ": exactly one outcome";
            if (receipt) {
                ++receipts;
                auto r = nlohmann::json::parse(s.receipt(name, agent));
                for (const auto& id : r.at("ids")) ids[agent].push_back(id.get<std::uint64_t>());
            } else {
                ++refusals;
                EXPECT_EQ(code, "queue_cap") << name;
            }
        }
    EXPECT_EQ(receipts + refusals, kWriters * kDropsEach);
    for (const auto& a : kAgents) {
        auto& list = ids[a];
        std::sort(list.begin(), list.end());
        // Sorted ids must read 1, 2, 3 and on. A repeat such as 1, 2, 2 fails at k = 2, where 3 is
        // wanted, and a gap fails the same way.
        for (std::size_t k = 0; k < list.size(); ++k) ASSERT_EQ(list[k], k + 1) << a << ": ids unique and contiguous";
        // Three ids handed out leave next_id at 4, so a refused drop must not use up a number.
        EXPECT_EQ(s.state(a).next_id, static_cast<std::int64_t>(list.size() + 1)) << a;
    }
}

}  // namespace
}  // namespace zelk::inbox::testing
