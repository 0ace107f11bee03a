// Set-up's calls into the Agent Inbox store: the root is resolved, the tree
// created and completed, the default root remembered, and the shared store
// handed to the shell.
#include "lib/store_setup.hpp"

#include "agent_inbox/drop/store_watcher.hpp"
#include "agent_inbox/store/error.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "state/bar_press.hpp"

#include <memory>

namespace zelk::store_setup {

namespace fs = std::filesystem;

RootChoice resolve_store_root(const std::optional<fs::path>& data_dir) {
    inbox::RootResolution resolved = inbox::resolve_store_root(data_dir);
    RootChoice choice;
    choice.root = resolved.root;
    choice.initialise = resolved.initialise && resolved.root.has_value();
    choice.record = choice.initialise && resolved.kind == inbox::RootKind::zelk;
    return choice;
}

inbox::Status init_store(const fs::path& root) { return inbox::init_store(root); }

void record_store_root(const fs::path& data_dir, const fs::path& root) { inbox::record_store_root(data_dir, root); }

void install_store(platform::Application& app, const std::optional<fs::path>& root) {
    auto store = std::make_shared<inbox::InboxStore>();
    store->root = root;
    store->clipboard = inbox::make_app_clipboard(app);
    app.manage(store);
}

std::optional<fs::path> installed_store_root(platform::Application& app) {
    auto store = app.state<inbox::InboxStore>();
    if (!store) return std::nullopt;
    return store->root;
}

StripState strip_state_of(const inbox::Snapshot& snapshot) {
    if (!snapshot.available || snapshot.error) return std::nullopt;
    unsigned active = 0;
    for (const auto& inbox : snapshot.inboxes) active += inbox.parked ? 0 : 1;
    if (active == 0) return std::nullopt;
    return active;
}

std::function<void(const inbox::Snapshot&)> strip_step_of(platform::Application& app) {
    return [&app](const inbox::Snapshot& snapshot) { strip_step(app, strip_state_of(snapshot)); };
}

std::function<void()> store_watcher_task(platform::Application& app) {
    std::weak_ptr<inbox::InboxStore> store = app.state<inbox::InboxStore>();
    platform::Clock& clock = app.clock();
    // Made here, on the main thread: the watcher's thread starts at once and
    // may outlive a test's application by a moment, so it looks nothing up
    // in the application before its first pass.
    std::shared_ptr<inbox::ShownStore> shown = inbox::shown_store_of(app);
    auto step = strip_step_of(app);
    return [&app, store, &clock, shown, step] { inbox::run_inbox_watcher(app, store, clock, step, shown); };
}

}  // namespace zelk::store_setup
