#include "platform/clock.hpp"

#include <poll.h>

#include <cerrno>
#include <thread>

namespace zelk::platform {

namespace {

class RealClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
    bool wait_readable(int fd, duration d) override {
        const time_point end = now() + d;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now());
            struct pollfd p {fd, POLLIN, 0};
            const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (n > 0 && (p.revents & POLLIN) != 0) return true;
            if (n < 0 && errno == EINTR) continue;
            // Nothing came, or the descriptor cannot be waited on: the rest
            // of the time passes as a plain sleep.
            if (end > now()) std::this_thread::sleep_for(end - now());
            return false;
        }
    }
};

}  // namespace

Clock& real_clock() {
    static RealClock clock;
    return clock;
}

}  // namespace zelk::platform
