// One running instance per user: a lock and a socket in a private folder of
// the user's runtime folder. A later start finds the running one there, asks
// it to show its panel and ends; a lock left by a killed instance is free
// again, so it never blocks a start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace zelk::platform::gtk {

// `$XDG_RUNTIME_DIR/<identifier>` when XDG_RUNTIME_DIR names a private
// folder of the user's, else `<the user's cache folder>/<identifier>`
// ($XDG_CACHE_HOME, or ~/.cache). Empty when neither is known.
std::filesystem::path instance_folder(const std::string& identifier);

struct InstanceStart {
    enum class Kind {
        First,       // this start runs: it holds the lock and listens
        HandedOver,  // the running instance took the request to show itself
        Unanswered,  // another instance holds the lock but did not answer
        Unavailable, // no private folder or socket: runs without the check
    };
    Kind kind = Kind::Unavailable;
    int listen_fd = -1;  // First: where later starts ask (close-on-exec)
};

// Creates `folder` (mode 0700; an existing one of the user's is closed to
// others) and claims the instance lock in it, or asks the instance that holds
// it to show itself, trying again until `budget` has passed.
InstanceStart start_single_instance(const std::filesystem::path& folder,
                                    std::chrono::milliseconds budget = std::chrono::seconds(10));

// Main thread, GLib main loop: answers each request of a later start from the
// same user on `listen_fd` by calling `on_show`.
void serve_show_requests(int listen_fd, std::function<void()> on_show);

}  // namespace zelk::platform::gtk
