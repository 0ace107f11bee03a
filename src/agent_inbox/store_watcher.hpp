// The store watcher: the one way changes the page did not cause itself
// (agents' drops, runner files, other processes) reach it.
//
// Once a second, while the main window is visible, it takes a cheap
// fingerprint of the store from file status alone; when that changed, or
// the window was just shown again, it builds a snapshot (which also runs the
// drop intake) and emits "agent-inbox-changed". While the window is hidden
// it touches nothing in the store.
//
// The event carries the whole snapshot and, beside its fields, "changes":
// {"sequence": n, "inboxes": [...]}, the event's number (counting from 1)
// and the folder names of the inboxes whose view differs from the previous
// event's (every inbox in the first). A page that applied event n - 1 may
// keep what it made of the other inboxes; any other page reads the whole.
#pragma once

#include "agent_inbox/snapshot_view.hpp"
#include "agent_inbox/store_root.hpp"
#include "platform/platform.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelk::inbox {

inline constexpr char kInboxChangedEvent[] = "agent-inbox-changed";

// "<seconds>.<nanoseconds>:<size>" of the entry itself (never a link's
// target), or "missing".
std::string stat_signature(const fs::path& path);
// The same for an entry under a held root, reached from it by descriptor.
std::string stat_signature(const Dir& root, const fs::path& path);

// The fingerprint of the store: "none" without a root. The root is opened
// once and everything below it is examined through it.
std::string store_fingerprint(const std::optional<fs::path>& root);

class StoreWatcher {
public:
    StoreWatcher(platform::Application& app, std::weak_ptr<InboxStore> store);

    // Runs with each built snapshot before it is emitted (the window
    // layer's strip step).
    void on_snapshot(std::function<void(const Snapshot&)> step) { strip_step_ = std::move(step); }

    // One pass (what follows each second's sleep). Answers whether it
    // emitted an event.
    bool pass();
    // Before the first sleep: one build
    // and its text, emitted to nobody (the page is still booting), so that
    // the store's records and views are read once the program starts.
    void prepare();

private:
    bool main_window_visible();

    platform::Application& app_;
    std::weak_ptr<InboxStore> store_;
    std::function<void(const Snapshot&)> strip_step_;
    std::optional<std::string> previous_;
    bool sent_ = false;
    // What the previous event showed of each inbox.
    std::uint64_t sequence_ = 0;
    std::vector<InboxView> shown_;
};

// The event's text: the snapshot with its "changes" against the views of
// the previous event (none: the first event), numbered `sequence`.
std::string change_event_text(const Snapshot& snapshot, const std::vector<InboxView>* previous,
                              std::uint64_t sequence);
// The views as an event remembers them: every field but the item lists,
// which are kept by their shared text.
std::vector<InboxView> shown_views(const Snapshot& snapshot);

// The watcher thread's body: a prepared build at once, then a pass after
// every second of `clock`. It runs
// for as long as the store handle lives (the whole run in the program; a
// test's application takes it along when it goes). `step` runs with each
// built snapshot before it is emitted.
void run_inbox_watcher(platform::Application& app, std::weak_ptr<InboxStore> store, platform::Clock& clock,
                       std::function<void(const Snapshot&)> step = {});

}  // namespace zelk::inbox
