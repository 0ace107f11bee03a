// The clock of the platform layer: steady time for lock waits, delayed saves
// and settling. Logic takes time from a Clock, never from steady_clock
// itself, so tests step time instead of sleeping.
#pragma once

#include <chrono>

namespace zelk::platform {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // Lets `d` pass on this clock before returning.
    virtual void sleep_for(duration d) = 0;
    // Lets `d` pass, or less when the descriptor `fd` has something to read
    // first; answers whether it had. A clock that cannot wait on one lets
    // the whole `d` pass.
    virtual bool wait_readable(int /*fd*/, duration d) {
        sleep_for(d);
        return false;
    }
};

// The real clock: steady_clock, and the calling thread really sleeps.
Clock& real_clock();

}  // namespace zelk::platform
