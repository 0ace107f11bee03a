// The store watcher: the one way changes the page did not cause itself
// (agents' drops, runner files, other processes) reach it.
//
// Once a second, or as soon as an agent's file arrives in a drop or runner
// folder, while the main window is visible, it takes a cheap fingerprint of
// the store from file status alone; when that changed, or
// the window was just shown again, it builds a snapshot (which also runs the
// drop intake) and emits "agent-inbox-changed". While the window is hidden
// it touches nothing in the store, and its thread sleeps until the window
// is shown again.
//
// What the page is sent of the store, by this event and by the answer to
// the snapshot command, is numbered in one sequence (`ShownStore`). Each
// text carries, beside the snapshot's fields, "changes": {"sequence": n,
// "inboxes": [...]}, its number and the folder names of the inboxes whose
// view differs from that of text n - 1 (every inbox in the first). The
// command's answer is the whole snapshot, or, when the page asks for its
// first one, the shorter `start` form. In an event the other
// inboxes are abridged ("abridged": true in "changes"): they keep every
// field but "queue", "items" and "runs", which are written empty, and a page
// that applied text n - 1 takes them from it; a page that did not asks for
// the whole snapshot. An event that changes nothing names no inbox and is
// short: every inbox abridged.
#pragma once

#include "agent_inbox/store/snapshot_view.hpp"
#include "agent_inbox/store/store_root.hpp"
#include "platform/platform.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelk::inbox {

inline constexpr char kInboxChangedEvent[] = "agent-inbox-changed";

// "<seconds>.<nanoseconds>:<size>" of the entry itself (never a link's
// target), or "missing".
std::string stat_signature(const fs::path& path);

// The fingerprint of the store: "none" without a root. The root is opened
// once and everything below it is examined through it.
std::string store_fingerprint(const std::optional<fs::path>& root);

// The same fingerprint, taken once a second for as long as the program
// runs, at the fewest calls into the kernel: the root and the folders below
// it that a look passes through stay open from one look to the next, and
// each look first checks, by one status call, that the name still leads to
// the folder held (a folder renamed away, replaced or made a link is let go
// and the name opened afresh). What a look would read again unchanged, the
// generation text and the listings of the drop and runner folders, is kept
// while the status it was read with stays the same to the nanosecond; a
// file or folder whose times are close to the read's own time is read again
// at the next look, because a change within the file system's timestamp
// step would leave its status as it was. The text is the one
// `store_fingerprint` makes, byte for byte.
class StoreLook {
public:
    std::string fingerprint(const std::optional<fs::path>& root);

    // How close to the time of a read a file's or folder's times must be for
    // the read not to be kept; and the wall clock it is measured on (tests
    // move it, to keep reads of files they have just written).
    static constexpr std::chrono::seconds kKeepAfter{2};
    void set_wall_clock(std::function<std::chrono::system_clock::time_point()> now) { now_ = std::move(now); }

private:
    // A folder held open for descriptor-relative calls, known by the device
    // and inode of what its descriptor holds; with its names as last listed
    // while the folder had the times `listed_at` (kept: `listed`).
    struct Held {
        bool hold(int opened);
        bool is(const struct stat& st) const;

        Fd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        bool listed = false;
        struct stat listed_at {};
        std::vector<std::string> names;
    };
    bool enter(int parent, const char* name, Held& folder, struct stat& seen, bool& seen_ok);
    std::string generation_text();
    void append_listing(std::string& out, Held& folder, const struct stat& now, std::string_view prefix);
    bool keepable(const struct stat& st, std::chrono::system_clock::time_point read_at) const;
    void let_go();

    std::optional<fs::path> path_;
    std::size_t size_ = 0;  // the length of the last text, reserved for the next
    Held root_, commands_, zelk_, drop_, runner_;
    bool generation_kept_ = false;
    struct stat generation_at_ {};
    std::string generation_;
    std::function<std::chrono::system_clock::time_point()> now_ = [] { return std::chrono::system_clock::now(); };
};

// The numbered sequence of texts the page was sent, shared by the watcher
// and the snapshot command. Texts are made and handed on under one lock, so
// they reach the page in the order of their numbers.
// A start form that would leave out fewer items than this is sent whole:
// the second answer would cost more than it saves. Tests set it lower.
inline constexpr std::size_t kStartLeaveOutMin = 500;
void set_start_leave_out_min(std::size_t items);

struct ShownText;

class ShownStore {
public:
    // `start`: the first answer a page is given, made to reach it soon: the
    // inbox it lists first whole, every other one with its own fields and
    // "count" (its items waiting or in review) in place of its lists;
    // "changes" names those in "partial". The next whole text (the page
    // asks for it) writes them whole; an event in between may leave them
    // out, as the page holds them in part.
    enum class Form { whole, abridged, start };
    // Makes the text of `snapshot` against the previous one, numbered next,
    // and runs `send` with it. Answers true.
    bool send(const Snapshot& snapshot, Form form, const std::function<void(std::string)>& send);
    std::uint64_t sequence() const;

    // The start text made ahead by the program's start-up build, so that the
    // page's first ask is answered without a build of its own. `preparing`
    // says such a build runs; `prepared` ends it with its snapshot (none: it
    // failed) and the store's fingerprint after it. Made only while nothing
    // was sent yet.
    void preparing();
    void prepared(const Snapshot* snapshot, std::string fingerprint);
    // The first text, taken from the prepared one: waits up to `wait` for a
    // start-up build that runs, then answers its start text, numbered first,
    // when nothing was sent since and `fingerprint()` still finds the store
    // as the build left it; else none (the caller builds). Used once.
    std::optional<std::string> take_prepared(const std::function<std::string()>& fingerprint,
                                             std::chrono::milliseconds wait);

private:
    struct Prepared;
    void commit(std::vector<InboxView> views, Form form, ShownText& made);

    mutable std::mutex mutex_;
    std::uint64_t sequence_ = 0;
    std::vector<InboxView> shown_;  // what the last text showed of each inbox
    std::string rest_;              // the last text with every inbox abridged
    std::set<std::string> partial_;  // inboxes the page holds in part
    bool preparing_ = false;
    std::condition_variable ready_;
    std::shared_ptr<Prepared> prepared_;
};

// The application's shown store: the one it manages, made on first use.
std::shared_ptr<ShownStore> shown_store_of(platform::Application& app);

// The snapshot command's answer: the store's snapshot, whole (or in its
// `start` form), numbered in the application's shown store.
std::string shown_snapshot_answer(platform::Application& app, InboxStore* store,
                                  ShownStore::Form form = ShownStore::Form::whole);

class StoreWatcher {
public:
    // `shown` is the application's sequence of texts, made on the main
    // thread (the watcher's thread touches no application state at its
    // start); none: looked up in the application.
    StoreWatcher(platform::Application& app, std::weak_ptr<InboxStore> store,
                 std::shared_ptr<ShownStore> shown = nullptr);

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

    // Waits until the main window is visible, at most `limit`; answers
    // whether it is (no window: true at once, the passes go on as before).
    bool wait_visible(std::chrono::milliseconds limit);

private:
    bool main_window_visible();

    platform::Application& app_;
    std::weak_ptr<InboxStore> store_;
    StoreLook look_;
    std::function<void(const Snapshot&)> strip_step_;
    std::shared_ptr<ShownStore> shown_;
    std::optional<std::string> previous_;
    bool sent_ = false;
};

// A text for the page: the snapshot with its "changes" against the views of
// the previous text (none: the first), numbered `sequence`; `changed` the
// inboxes it names; `partial` those a `start` text wrote in part; `rest` the same snapshot with every inbox abridged.
struct ShownText {
    std::string text;
    std::vector<std::string> changed;
    std::vector<std::string> partial;
    std::string rest;
};
ShownText change_event_text(const Snapshot& snapshot, const std::vector<InboxView>* previous,
                            std::uint64_t sequence, ShownStore::Form form = ShownStore::Form::abridged);
// The views as an event remembers them: every field but the item lists,
// which are kept by their shared text.
std::vector<InboxView> shown_views(const Snapshot& snapshot);

// What cuts the watcher's second short: the kernel's word (inotify) that a
// file was moved or written into a drop folder (`zelk/drop/<agent>/`) or a
// runner folder (`zelk/runner/<agent>/`). Agents' temporary files (names
// beginning with a dot or ending in ".tmp") and removals wake nothing, so
// the watcher's own filing does not wake it again; folders made later in
// `zelk/drop/` and `zelk/runner/` are followed as they appear, and those
// two folders themselves when `follow_tops` is asked to look. Without a
// root, or when the kernel refuses, it only lets the time pass.
class ArrivalWake {
public:
    explicit ArrivalWake(const std::optional<fs::path>& root);
    ~ArrivalWake();
    ArrivalWake(const ArrivalWake&) = delete;
    ArrivalWake& operator=(const ArrivalWake&) = delete;

    // Lets `d` pass on `clock`, or less when something arrives first;
    // answers whether something did.
    bool wait(platform::Clock& clock, platform::Clock::duration d);
    // The folders followed (for tests).
    std::size_t followed() const { return folders_.size(); }
    // Follows the drop and runner folders that are there now and were not
    // followed yet (made since, or made again).
    void follow_tops();

private:
    void follow(int parent, const std::string& name);
    bool drain();

    int fd_ = -1;
    std::optional<fs::path> root_;
    std::map<int, std::optional<fs::path>> folders_;  // watch -> the path of a top folder, none for an agent's
};

// The shortest time between two passes: a burst of drops is filed in few
// passes, not one each.
inline constexpr auto kPassGap = std::chrono::milliseconds(250);

// The watcher thread's body: a prepared build at once, then a pass after
// every second of `clock`, or sooner (but never within `kPassGap` of the
// last) when a drop or runner file arrives, except while the main window is
// hidden: then it waits for the window to be shown (at most a minute at a
// time). It runs
// for as long as the store handle lives (the whole run in the program; a
// test's application takes it along when it goes). `step` runs with each
// built snapshot before it is emitted.
void run_inbox_watcher(platform::Application& app, std::weak_ptr<InboxStore> store, platform::Clock& clock,
                       std::function<void(const Snapshot&)> step = {}, std::shared_ptr<ShownStore> shown = nullptr);

}  // namespace zelk::inbox
