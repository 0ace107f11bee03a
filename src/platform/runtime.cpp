/*
 * Runs closures on two separate thread pools, so work sent to the blocking pool cannot use up the
 * workers' threads.
 */
#include "platform/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace zelk::platform {

struct Runtime::Pools {
    Pools(std::size_t w, std::size_t b) : workers(w), blocking(b) {}
    asio::thread_pool workers;
    asio::thread_pool blocking;
};

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : pools_(std::make_unique<Pools>(workers ? workers : 1, blocking ? blocking : 1)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> fn) {
    asio::post(pools_->workers, [fn = std::move(fn)] {
        // An exception escaping into the pool would end the process.
        try { fn(); } catch (...) {}
    });
}

void Runtime::spawn_blocking(std::function<void()> fn) {
    asio::post(pools_->blocking, [fn = std::move(fn)] {
        try { fn(); } catch (...) {}
    });
}

void Runtime::join() {
    // Workers drain first, so blocking work their last tasks post is still waited for.
    pools_->workers.wait();
    pools_->blocking.wait();
}

}  // namespace zelk::platform
