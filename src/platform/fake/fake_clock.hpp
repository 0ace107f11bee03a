// A clock for tests whose time moves only when told: by advance(), or by a
// sleep_for() on it, which moves its time forward at once instead of
// waiting. A hook called after each sleep lets a test act at a chosen
// instant (release a lock, check that nothing happened yet).
#pragma once

#include "platform/clock.hpp"

#include <poll.h>

#include <functional>
#include <mutex>

namespace zelk::platform::fake {

class FakeClock final : public Clock {
public:
    time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void sleep_for(duration d) override {
        std::function<void(duration)> hook;
        duration elapsed;
        {
            std::lock_guard lock(mutex_);
            now_ += d;
            elapsed = now_ - start_;
            hook = on_sleep_;
        }
        if (hook) hook(elapsed);
    }
    // Something to read already: answers at once, no time passes; else the
    // whole `d` passes as a sleep.
    bool wait_readable(int fd, duration d) override {
        struct pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) return true;
        sleep_for(d);
        return false;
    }
    void advance(duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    // The time passed since the clock was made.
    duration elapsed() const {
        std::lock_guard lock(mutex_);
        return now_ - start_;
    }
    // Called after every sleep with the time passed since the clock was made.
    void on_sleep(std::function<void(duration elapsed)> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    const time_point start_{std::chrono::hours(1)};
    time_point now_{start_};
    std::function<void(duration)> on_sleep_;
};

}  // namespace zelk::platform::fake
