// Running part of a test in a child process: as another user (root ignores
// permission bits, and CI runs as root), or under a limit that only that
// child should feel, such as a file-size limit standing in for a full disk.
//
// The child's answer is its exit status: 0 when every check in it held, a
// number of the test's choosing for the first that failed. GoogleTest's
// checks do not report from a child, so the body returns that number.
#pragma once

#include "files.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <system_error>

namespace zelk::inbox::testing {

// The uid and gid a child drops to.
inline constexpr uid_t kChildUid = 65534;

// 0 and up: the child's exit status; -1: it did not exit by itself.
inline int run_in_child(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int code = 100;
        try {
            code = body();
        } catch (...) {
            code = 101;
        }
        ::_exit(code);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Hands every entry of `tree` (links themselves, never what they point to)
// to `uid`.
inline void chown_tree(const fs::path& tree, uid_t uid) {
    (void)::lchown(tree.c_str(), uid, uid);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        (void)::lchown(it->path().c_str(), uid, uid);
}

// Whether this process may drop to another user (it runs as root).
inline bool can_run_as_other_user() { return ::geteuid() == 0; }

// `body` in a child running as kChildUid, the tree handed to that user for
// the child's run and back to root afterwards (with what the child made).
inline int run_as_other_user(const fs::path& tree, const std::function<int()>& body) {
    chown_tree(tree, kChildUid);
    const int code = run_in_child([&] {
        if (::setgid(kChildUid) != 0 || ::setuid(kChildUid) != 0) return 102;
        return body();
    });
    chown_tree(tree, 0);
    return code;
}

// `body` in a child whose files cannot grow past `bytes`: a write beyond
// fails as on a full disk (EFBIG in place of ENOSPC, no signal).
inline int run_with_file_size_limit(rlim_t bytes, const std::function<int()>& body) {
    return run_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return 103;
        limit.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 103;
        return body();
    });
}

}  // namespace zelk::inbox::testing
