// The asynchronous runtime: a pool of workers for command tasks and a pool of
// blocking workers for store work. Created on first use, lives for the run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace zelk::platform {

class Runtime {
public:
    Runtime(std::size_t workers, std::size_t blocking);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Starts fn on a worker; nobody waits for it.
    void spawn(std::function<void()> fn);
    // Starts fn on a blocking worker; nobody waits for it.
    void spawn_blocking(std::function<void()> fn);
    // Lets the started work finish and ends the pools; nothing may be
    // started after it (shutdown only).
    void join();

private:
    struct Pools;
    std::unique_ptr<Pools> pools_;
};

}  // namespace zelk::platform
