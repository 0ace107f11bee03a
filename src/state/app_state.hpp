// The application's window state, shared by commands, set-up and threads.
#pragma once

#include "state/window_types.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk {

// A window motion prepared but not begun. `on_done` runs at its end only
// while its generation is still current; `on_settle` runs at every end that
// is reached, after `on_done`.
struct PendingAnimation {
    enum class State { Pending, PendingVisible, None };
    Rect target;
    std::function<void()> on_done;
    std::function<void()> on_settle;
    std::uint64_t gen = 0;
    bool delayed = false;  // waits for the page to report its paint
    State state = State::None;
};

struct WindowState {
    Layout layout = Layout::Float;
    Layout prev_layout = Layout::Float;
    Appearance appearance = Appearance::System;
    std::optional<Rect> float_frame;
    std::optional<ScreenRef> float_screen;
    std::optional<std::pair<double, double>> last_float_size;
    std::optional<Rect> dock_frame;
    // A size the person gave the sidebar by resizing it.
    std::optional<double> dock_custom_width;
    std::optional<double> dock_custom_height;
    std::optional<DockSpot> dock;
    std::optional<BarSpot> bar;
    std::string shortcut = kDefaultShortcut;
    std::optional<std::string> shortcut_error;
    platform::AccessibilityFlags flags;
    bool vibrancy_active = false;
    // The resize gesture: the frame when it began, when it was last seen
    // live, and whether it has changed the width or height (sticky).
    std::optional<Rect> resize_baseline;
    std::optional<std::chrono::steady_clock::time_point> live_resize_at;
    bool width_resized = false;
    bool height_resized = false;
    // The docked panel was resized live since the last dock settle.
    bool dock_live_resize = false;
    // Where the running motion ends, and the generation whose motion waits
    // for the page's paint report.
    std::optional<Rect> anim_target;
    std::optional<std::uint64_t> awaiting_paint;
    PendingAnimation pending_animation;
    // None: the shrunk panel is the plain bar; n: the edge strip shows n
    // agent inboxes.
    std::optional<unsigned> strip_count;
    // Raised by every layout change and every programmatic motion: delayed
    // work captures it and gives up when it changed.
    std::uint64_t layout_gen = 0;
    // Generation of the fallback dock-drag settle.
    std::uint64_t dock_drag_gen = 0;
    // A layout change or programmatic motion is in progress: window events
    // and settles leave the window alone meanwhile.
    bool animating = false;
    // A press on the shrunk bar is being followed.
    bool bar_pressed = false;
    // Saves asked for while no state worker exists; a delayed save writes
    // only when no newer one was asked for meanwhile.
    std::uint64_t save_seq = 0;
};

// Messages to the state saver thread.
struct SaverMessage {
    enum class Kind { Save, Moved } kind = Kind::Save;
};

// The channel to the state saver: many senders, one receiver. It closes for
// the receiver when the last sender is gone, and for the senders when the
// receiver is gone.
namespace saver_detail {
struct Core {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<SaverMessage> queue;
    bool senders_gone = false;
    bool receiver_gone = false;
};
struct SenderToken {
    std::shared_ptr<Core> core;
    explicit SenderToken(std::shared_ptr<Core> c) : core(std::move(c)) {}
    ~SenderToken() {
        {
            std::lock_guard lock(core->mutex);
            core->senders_gone = true;
        }
        core->ready.notify_all();
    }
    SenderToken(const SenderToken&) = delete;
    SenderToken& operator=(const SenderToken&) = delete;
};
}  // namespace saver_detail

class SaverSender {
public:
    explicit SaverSender(std::shared_ptr<saver_detail::Core> core)
        : token_(std::make_shared<saver_detail::SenderToken>(std::move(core))) {}
    // False when the receiver is gone.
    bool send(SaverMessage message) const {
        auto& core = *token_->core;
        {
            std::lock_guard lock(core.mutex);
            if (core.receiver_gone) return false;
            core.queue.push_back(message);
        }
        core.ready.notify_all();
        return true;
    }

private:
    std::shared_ptr<saver_detail::SenderToken> token_;
};

class SaverReceiver {
public:
    explicit SaverReceiver(std::shared_ptr<saver_detail::Core> core) : core_(std::move(core)) {}
    SaverReceiver(SaverReceiver&&) = default;
    SaverReceiver& operator=(SaverReceiver&&) = default;
    ~SaverReceiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        core_->receiver_gone = true;
    }
    enum class Status { Message, TimedOut, Closed };
    // Waits for one message for at most `limit`, as receive_until does.
    Status receive_for(std::chrono::steady_clock::duration limit, SaverMessage& out) {
        return receive_until(std::chrono::steady_clock::now() + limit, out);
    }
    // Waits for one message until `deadline`. Closed once every sender is
    // gone and nothing is left to read.
    Status receive_until(std::chrono::steady_clock::time_point deadline, SaverMessage& out) {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait_until(lock, deadline,
                                [this] { return !core_->queue.empty() || core_->senders_gone; });
        if (!core_->queue.empty()) {
            out = core_->queue.front();
            core_->queue.pop_front();
            return Status::Message;
        }
        return core_->senders_gone ? Status::Closed : Status::TimedOut;
    }

private:
    std::shared_ptr<saver_detail::Core> core_;
};

inline std::pair<SaverSender, SaverReceiver> make_saver_channel() {
    auto core = std::make_shared<saver_detail::Core>();
    return {SaverSender(core), SaverReceiver(core)};
}

struct ScreenCache {
    std::vector<ScreenRef> screens;
    std::optional<ScreenRef> main;
    std::chrono::steady_clock::time_point taken{};
};

struct AppState {
    std::optional<std::filesystem::path> data_dir;
    std::mutex window_mutex;  // the window-state lock
    WindowState window;
    std::mutex screen_mutex;
    std::optional<ScreenCache> screens;  // none until first asked, or after invalidation
    std::mutex saver_mutex;
    std::optional<SaverSender> saver;  // the saver channel's sending end
    // Set by the exit write, under the file's writer lock: no save lands
    // after it.
    bool state_file_closed = false;
};

}  // namespace zelk
