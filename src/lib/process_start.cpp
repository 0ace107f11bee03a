#include "lib/process_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zelk {

void prepare_process() {
    int dev_null = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (dev_null == -1) {
            // The lowest free descriptor is `fd` itself.
            dev_null = open("/dev/null", O_RDWR);
            if (dev_null == -1) std::abort();
            if (dev_null != fd) {
                if (dup2(dev_null, fd) == -1) std::abort();
            }
        } else if (dup2(dev_null, fd) == -1) {
            std::abort();
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    // The main thread keeps its name: on Linux the main thread's name is the
    // process's own, which ps, top and pgrep show.
}

}  // namespace zelk
