// The rename that the store's writers end with, made to fail on demand.
// The program's own definition stands in for the C library's.
#include "library_fixture.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex fault_mutex;
std::string fault_name;

bool should_fail(const char* to) {
    std::lock_guard lock(fault_mutex);
    if (fault_name.empty() || to == nullptr) return false;
    const char* slash = std::strrchr(to, '/');
    return fault_name == (slash ? slash + 1 : to);
}

}  // namespace

namespace zelk::inbox::testing {

void fail_renames_to(const std::string& name) {
    std::lock_guard lock(fault_mutex);
    fault_name = name;
}

void stop_failing_renames() {
    std::lock_guard lock(fault_mutex);
    fault_name.clear();
}

}  // namespace zelk::inbox::testing

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    if (should_fail(newpath)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, 0));
}
