// What the restart does before it replaces the program: descriptors made
// close-on-exec, and the Inbox store's root lock, which puts the restart off
// while another holder keeps it.
#include "world.hpp"

#include "agent_inbox/store/lock.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "platform/fake/fake_platform.hpp"
#include "updater/restart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zelk::updater::testing {
namespace {

TEST(Restart, MarksEveryDescriptorCloseOnExecWithoutClosingIt) {
    int fd = ::open("/dev/null", O_RDONLY);  // inherited on exec as opened
    ASSERT_GE(fd, 3);
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(mark_descriptors_cloexec());
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(::fcntl(0, F_GETFD) & FD_CLOEXEC, 0) << "standard streams stay inherited";
    ::close(fd);
}

TEST(Restart, IsPutOffWhileTheStoreStaysBusy) {
    TempFolder tmp;
    fs::path root = tmp.path() / "Inbox";
    fs::create_directory(root);
    fs::permissions(root, fs::perms::owner_all);
    write_file(root / "config.json", "{}", fs::perms::owner_read | fs::perms::owner_write);
    platform::fake::FakeApplication app;
    platform::fake::FakeClock clock;
    auto store = std::make_shared<inbox::InboxStore>();
    store->root = root;
    store->clock = &clock;
    app.manage(store);
    auto held = inbox::acquire_lock(root / ".lock");
    ASSERT_TRUE(held);
    // Were the lock not asked for, this would try to start the program.
    EXPECT_EQ(restart_program(app, tmp.path() / "no-such-program"), RestartOutcome::StoreBusy);
    EXPECT_GE(clock.elapsed(), inbox::kLockTimeout) << "it waited for the lock first";
}

TEST(Restart, WithoutTheNewProgramItReportsFailure) {
    TempFolder tmp;
    platform::fake::FakeApplication app;
    EXPECT_EQ(restart_program(app, tmp.path() / "no-such-program"), RestartOutcome::Failed);
}

}  // namespace
}  // namespace zelk::updater::testing
