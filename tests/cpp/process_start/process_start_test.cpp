/*
 * Checks the process start-up helpers from outside, since their effect on descriptors, signals and
 * stack size belongs to a whole process or thread. The first two tests fork, run the preparation
 * in the child and pass the verdict back as an exit code read through waitpid. The third reads the
 * stack size from inside the callable that builds the configuration.
 */
#include "lib/process_start.hpp"
#include "lib/run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// st_rdev identifies a device only for device nodes, so the character device check is needed
// beside the number comparison.
bool is_dev_null(int fd) {
    struct stat a {}, b {};
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && a.st_rdev == b.st_rdev &&
           S_ISCHR(a.st_mode);
}

// In a child: close the standard streams, prepare the process, then write to
// a pipe whose reader is gone. The child must survive and report what it saw
// through its exit code.
TEST(ProcessStart, ClosedStreamsReopenAndBrokenPipesDoNotKill) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        // An ignored SIGPIPE inherited from the parent would hide a missing change, so the child
        // starts from the action that kills.
        std::signal(SIGPIPE, SIG_DFL);
        char before[16] = {};
        pthread_getname_np(pthread_self(), before, sizeof before);
        close(0);
        close(1);
        close(2);
        zelk::prepare_process();
        // Exit codes 10 to 12 tell which stream was not reopened. _exit skips the exit handlers
        // and stdio buffers copied from the parent.
        for (int fd = 0; fd <= 2; ++fd)
            if (!is_dev_null(fd)) _exit(10 + fd);
        int p[2];
        if (pipe(p) != 0) _exit(20);
        close(p[0]);
        errno = 0;
        ssize_t n = write(p[1], "x", 1);
        if (n != -1 || errno != EPIPE) _exit(21);
        // The main thread keeps its name, which on Linux is the process's.
        char after[16] = {};
        pthread_getname_np(pthread_self(), after, sizeof after);
        if (std::strcmp(before, after) != 0) _exit(22);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child was killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ProcessStart, OpenStreamsAreLeftAlone) {
    pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        int p[2];
        if (pipe(p) != 0) _exit(20);
        dup2(p[1], 1);
        zelk::prepare_process();
        struct stat a {}, b {};
        fstat(1, &a);
        fstat(p[1], &b);
        // Both descriptors name one pipe, so equal inodes mean that stream 1 was not replaced.
        _exit(a.st_ino == b.st_ino ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ProcessStart, ConfigurationIsBuiltOnAThreadWithAnEightMiBStack) {
    // Stays 0 if the callable never runs, which fails the check below.
    std::size_t seen = 0;
    zelk::build_config_on_big_stack([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen);
        pthread_attr_destroy(&attr);
        return zelk::AppConfig{};
    });
    EXPECT_GE(seen, 8u * 1024u * 1024u);
}

}  // namespace
