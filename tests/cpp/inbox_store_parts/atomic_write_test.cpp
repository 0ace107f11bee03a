/*
 * Checks that private files are replaced whole or not at all: one at a time, in a batch, when a
 * write fails and when the writer is killed. The tests that touch the disk use their own temporary
 * folder and compare its full listing as well as file contents, so a stray temporary fails them.
 * The naming pattern links writing and cleaning up: a killed writer can leave a temporary,
 * is_stale_temp_name recognises it, and sweep_stale_temps removes it. Failing and killed writers
 * run in forked children, and the parent looks at the folder only after waitpid.
 */
#include "agent_inbox/store/atomic_write.hpp"
#include "fixture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace zelk::inbox {
namespace {

using namespace testing;

// Sorted because directory_iterator gives no fixed order. Hidden names are included, which is what
// lets the tests notice leftover temporaries.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AtomicWrite, CreatesAndReplacesPrivateFiles) {
    TempDir t;
    const fs::path target = t / "state.json";
    // With an empty mask the system takes no permission bits away, so the 0600 checked below has
    // to come from the write itself.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(write_private_atomic(target, "one").ok());
    ::umask(old);
    EXPECT_EQ(read_file(target), "one");
    EXPECT_EQ(mode_of(target), 0600u);
    // The content goes from 3 bytes to 200,000 and then to none, so a short write, or old bytes
    // left behind the new end, would show.
    ASSERT_TRUE(write_private_atomic(target, std::string(200'000, 'z')).ok());
    EXPECT_EQ(read_file(target), std::string(200'000, 'z'));
    ASSERT_TRUE(write_private_atomic(target, "").ok());
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"state.json"}));
}

TEST(AtomicWrite, RefusedTargetsStayAsTheyWere) {
    TempDir t;
    write_file(t / "open.json", "old", 0644);
    // A target that others can read is refused, and its mode is left at 0644 instead of being
    // narrowed.
    EXPECT_EQ(write_private_atomic(t / "open.json", "new").error(), InboxError::permissions);
    EXPECT_EQ(read_file(t / "open.json"), "old");
    EXPECT_EQ(mode_of(t / "open.json"), 0644u);
    EXPECT_EQ(write_private_atomic("state.json", "x").error(), InboxError::io);        // no folder
    EXPECT_EQ(write_private_atomic(t / "bad\xff", "x").error(), InboxError::io);      // not UTF-8
    // The missing folder is not created for the caller; the listing below would show it.
    EXPECT_EQ(write_private_atomic(t / "missing" / "x", "x").error(), InboxError::io);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"open.json"}));
}

// A batch writes every file whole; one refused target stops the batch
// before any name changes, and no temporary is left.
TEST(AtomicWrite, BatchOfFilesAllOrNoneRenamed) {
    TempDir t;
    const int dir = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    Fd held(dir);
    const std::string body(300'000, 'q');
    write_file(t / "18.body", "older body of item eighteen");
    // The batch mixes a new name, a name that already exists and an empty body. The first text
    // holds UTF-8 sequences of two and four bytes, which must arrive unchanged.
    const AtomicFile files[] = {{"17.body", "SELECT name FROM members; -- caf\xC3\xA9 \xF0\x9F\x99\x8F"},
                                {"18.body", body},
                                {"19.body", ""}};
    ASSERT_TRUE(write_private_atomic_all_at(dir, files).ok());
    EXPECT_EQ(read_file(t / "17.body"), files[0].bytes);
    EXPECT_EQ(read_file(t / "18.body"), body);
    EXPECT_EQ(read_file(t / "19.body"), "");
    for (const char* name : {"17.body", "18.body", "19.body"}) EXPECT_EQ(mode_of(t / name), 0600u) << name;

    fs::create_directory(t / "21.json");  // a folder where a file should go
    // The refused target sits in the middle on purpose. If files were renamed one by one, 20.json
    // would already be there when 21.json was refused.
    const AtomicFile refused[] = {{"20.json", "{\"id\":20}"}, {"21.json", "{\"id\":21}"}, {"22.json", "{}"}};
    EXPECT_EQ(write_private_atomic_all_at(dir, refused).error(), InboxError::permissions);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"17.body", "18.body", "19.body", "21.json"}));
}

// A write that fails half way (here: the file size limit, as on a full
// disk) keeps the old target and leaves no temporary.
TEST(AtomicWrite, FailedWriteKeepsTheOldFile) {
    TempDir t;
    const fs::path target = t / "state.json";
    write_file(target, "old");
    // The size limit and the ignored signal belong to the child alone, so the parent can go on
    // writing files.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit is 16 bytes and the content is 1000, so the write cannot complete. SIGXFSZ
        // would by default kill the process; ignored, it lets the write fail with an error that
        // the code can report.
        struct rlimit lim {16, 16};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        Status s = write_private_atomic(target, std::string(1000, 'n'));
        ::_exit(!s.ok() && s.error() == InboxError::io ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Only a child that exited by itself has an exit status. It is 0 just when the write failed
    // with the io error.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"state.json"}));
}

TEST(AtomicWrite, TemporaryNames) {
    struct Case {
        const char* name;
        bool stale;
    };
    // A match needs a leading dot, at least one byte, another dot, exactly 16 lower-case hex
    // digits and .tmp. In the last row the digits follow the first dot directly, so there is no
    // name part.
    const Case cases[] = {
        {".state.json.0123456789abcdef.tmp", true},
        {".x.0123456789abcdef.tmp", true},
        {".generation.ffffffffffffffff.tmp", true},
        {".state.json.0123456789ABCDEF.tmp", false},  // upper-case digits
        {"..0123456789abcdef.tmp", false},            // no byte between the dots
        {".state.json.0123456789abcde.tmp", false},   // 15 digits
        {".state.json.0123456789abcdef0.tmp", false}, // 17 digits
        {"state.json.0123456789abcdef.tmp", false},   // no leading dot
        {".state.json.0123456789abcdef.TMP", false},
        {".7.result.tmp", false},                     // a runner's temporary
        {".0123456789abcdef.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_temp_name(c.name), c.stale) << c.name;
}

TEST(AtomicWrite, SweepRemovesOnlyLeftovers) {
    TempDir t;
    for (const char* n : {".state.json.0123456789abcdef.tmp", ".x.0123456789abcdef.tmp",
                          ".state.json.0123456789ABCDEF.tmp", "..0123456789abcdef.tmp", "state.json"})
        write_file(t / n, "");
    // The name fits the pattern but belongs to a folder, and the sweep must leave it.
    make_dir(t / ".dir.0123456789abcdef.tmp");
    sweep_stale_temps(t.path(), t.path(), std::nullopt);
    EXPECT_EQ(names_in(t.path()), (std::vector<std::string>{"..0123456789abcdef.tmp", ".dir.0123456789abcdef.tmp",
                                                            ".state.json.0123456789ABCDEF.tmp", "state.json"}));
    // With a prefix, only that file's leftovers go.
    write_file(t / ".generation.0123456789abcdef.tmp", "");
    write_file(t / ".config.json.0123456789abcdef.tmp", "");
    // The prefix includes both dots, so it matches the whole file name and not just the start of a
    // longer one.
    sweep_stale_temps(t.path(), t.path(), ".generation.");
    EXPECT_FALSE(exists_nofollow(t / ".generation.0123456789abcdef.tmp"));
    EXPECT_TRUE(exists_nofollow(t / ".config.json.0123456789abcdef.tmp"));
    // A link with a leftover's name is removed itself; its target stays.
    TempDir canary;
    write_file(canary / "keep", "canary");
    fs::create_symlink(canary / "keep", t / ".a.0123456789abcdef.tmp");
    sweep_stale_temps(t.path(), t.path(), std::nullopt);
    EXPECT_FALSE(exists_nofollow(t / ".a.0123456789abcdef.tmp"));
    EXPECT_EQ(read_file(canary / "keep"), "canary");
}

// A writer killed at random moments leaves the old content or the new one,
// byte for byte, and only temporaries that the sweep removes.
TEST(AtomicWrite, KilledWriterLeavesOldOrNew) {
    TempDir t(fast_base());
    const fs::path target = t / "state.json";
    // The two contents differ in both length and letter, so a cut or mixed file equals neither.
    const std::string a(4096, 'a');
    const std::string b(12288, 'b');
    write_file(target, a);
    // The fixed seed repeats the same delays in each run, though where the kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 1500);
    int leftovers_seen = 0;
    for (int round = 0; round < 200; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so no test code after it runs twice.
            for (;;) {
                (void)write_private_atomic(target, b);
                (void)write_private_atomic(target, a);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        // Once the child has been reaped it can no longer change the folder, so what is read next
        // is final.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string now = read_file(target);
        ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
        EXPECT_EQ(mode_of(target), 0600u);
        auto names = names_in(t.path());
        for (const auto& n : names) {
            if (n == "state.json") continue;
            // Whatever else is in the folder must be a temporary of this target that the sweep
            // would recognise.
            ASSERT_TRUE(is_stale_temp_name(n) && n.starts_with(".state.json.")) << n;
            ++leftovers_seen;
        }
        sweep_stale_temps(t.path(), t.path(), std::nullopt);
        // Each round starts again from the target alone, so no leftover is counted twice.
        ASSERT_EQ(names_in(t.path()), (std::vector<std::string>{"state.json"}));
    }
    // Recorded and not checked, because a run in which no kill leaves a temporary is also valid.
    RecordProperty("leftovers_swept", leftovers_seen);
}

}  // namespace
}  // namespace zelk::inbox
