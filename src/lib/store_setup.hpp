// What set-up asks of the Agent Inbox store: where its root is, creating its
// folder tree, remembering the root, building the shared store and watching
// it. Set-up calls only these; the store's own code stands behind them.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/snapshot_view.hpp"
#include "state/geometry.hpp"
#include "platform/platform.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelk::store_setup {

struct RootChoice {
    // The store root; none when no root can be found.
    std::optional<std::filesystem::path> root;
    // Whether the tree is to be created and completed at start.
    bool initialise = false;
    // Whether the root is the default one, whose choice is remembered.
    bool record = false;
};

// Finds the store root: AGENT_INBOX_DATA_ROOT when set and not empty, else
// the default root under the home folder.
RootChoice resolve_store_root(const std::optional<std::filesystem::path>& data_dir);

// Creates and completes the store tree under `root`; a failure's code
// names it ("permissions", "busy", "io", "no_store", ...).
inbox::Status init_store(const std::filesystem::path& root);

// Remembers the chosen root in the application's data folder. Failures are
// not reported.
void record_store_root(const std::filesystem::path& data_dir, const std::filesystem::path& root);

// Builds the one shared store with its root (kept even after a failed
// initialisation) and a clipboard adapter, and hands it to the shell as
// managed state.
void install_store(platform::Application& app, const std::optional<std::filesystem::path>& root);

// The root of the installed store, or none.
std::optional<std::filesystem::path> installed_store_root(platform::Application& app);

// What the edge strip shows for a snapshot: the number of active (not
// parked) inboxes of an available store without error, none otherwise.
StripState strip_state_of(const inbox::Snapshot& snapshot);
// The window layer's step for each snapshot the watcher builds.
std::function<void(const inbox::Snapshot&)> strip_step_of(platform::Application& app);

// The body of the store watcher thread. What it needs of the application
// is taken now, on the set-up thread; the thread then runs for as long as
// the installed store lives.
std::function<void()> store_watcher_task(platform::Application& app);

}  // namespace zelk::store_setup
