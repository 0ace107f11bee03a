/*
 * Decides when the window state is written and when a moved docked panel is settled. Requests
 * reach the worker thread as messages; `SaverTimers` keeps the pending save and the pending burst
 * of moves, and the worker loop sleeps no longer than `wait_limit` allows before it checks both.
 * If no worker takes the message, `schedule_save` falls back to a timer of the application.
 */
#include "state/state_saver.hpp"

#include "platform/platform.hpp"
#include "state/window_events.hpp"
#include "state/window_state_file.hpp"

#include <algorithm>

namespace zelk {

using Clock = std::chrono::steady_clock;

Clock::duration SaverTimers::wait_limit(Clock::time_point now) const {
    Clock::duration limit = kIdleWait;
    // An overdue save gives a wait of zero, never a negative one. With a save due in 400 ms and a
    // move pending, the result is 100 ms.
    if (save_pending_) limit = std::min<Clock::duration>(limit, std::max<Clock::duration>(save_due_ - now, {}));
    if (move_pending_) limit = std::min<Clock::duration>(limit, kMovePoll);
    return limit;
}

void SaverTimers::on_message(SaverMessage message, Clock::time_point now) {
    if (message.kind == SaverMessage::Kind::Save) {
        // Each request pushes the write back: requests at 0 and 500 ms lead to one write at 1100
        // ms.
        save_due_ = now + kSaveDelay;
        save_pending_ = true;
    } else {
        // Only the first move of a burst sets this, as the drag limit counts from there, while
        // `moved_at_` follows each move.
        if (!move_pending_) first_moved_at_ = now;
        moved_at_ = now;
        move_pending_ = true;
    }
}

bool SaverTimers::take_due_save(Clock::time_point now) {
    if (!save_pending_ || now < save_due_) return false;
    save_pending_ = false;
    return true;
}

bool SaverTimers::take_settled_move(Clock::time_point now) {
    if (!move_pending_ || now - moved_at_ < kMoveQuiet) return false;
    move_pending_ = false;
    return true;
}

bool SaverTimers::move_quiet(Clock::time_point now) const {
    return move_pending_ && now - moved_at_ >= kMoveQuiet;
}

bool SaverTimers::hold_move(Clock::time_point now, bool left_held) {
    // Whole seconds are compared, so 119.9 s still holds the move and 120 s ends it.
    if (left_held && now >= first_moved_at_ &&
        std::chrono::duration_cast<std::chrono::seconds>(now - first_moved_at_) < kDragLimit)
        return true;
    move_pending_ = false;
    return false;
}

bool send_to_state_worker(platform::Application& app, SaverMessage message) {
    auto state = app.state<AppState>();
    if (!state) return false;
    std::optional<SaverSender> sender;
    {
        std::lock_guard lock(state->saver_mutex);
        // The sender is copied so that the send itself runs without the lock.
        sender = state->saver;
    }
    return sender && sender->send(message);
}

void schedule_save(platform::Application& app) {
    if (send_to_state_worker(app, SaverMessage{SaverMessage::Kind::Save})) return;
    auto state = app.state<AppState>();
    if (!state) return;
    std::uint64_t seq;
    {
        std::lock_guard lock(state->window_mutex);
        seq = ++state->window.save_seq;
    }
    std::weak_ptr<AppState> weak = state;
    app.add_timer(kSaveDelay, [weak, seq] {
        auto state = weak.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->window_mutex);
            // A later request has raised the number and brought its own timer, so only the newest
            // timer writes.
            if (state->window.save_seq != seq) return;
        }
        write_window_state(*state);
    });
}

void run_state_worker(std::weak_ptr<AppState> weak, SaverReceiver receiver, platform::Clock& clock,
                      platform::Application* app) {
    SaverTimers timers;
    while (true) {
        Clock::time_point now = clock.now();
        SaverMessage message;
        auto status = receiver.receive_for(timers.wait_limit(now), message);
        if (status == SaverReceiver::Status::Closed) return;
        if (status == SaverReceiver::Status::Message) timers.on_message(message, clock.now());
        now = clock.now();
        if (timers.take_due_save(now)) {
            if (auto state = weak.lock()) write_window_state(*state);
        }
        if (!timers.move_quiet(now)) continue;
        if (!app || !app->window("main")) {
            // Left pending, the quiet burst would wake the loop every 100 ms with nothing to
            // settle.
            timers.drop_move();
            continue;
        }
        // The mouse is asked on the main thread, waiting at most 3 s; no
        // answer counts as a released button without a place.
        platform::MouseState mouse = app->mouse();
        // The clock is read again because asking for the mouse may have taken seconds.
        if (timers.hold_move(clock.now(), mouse.known && mouse.left_down)) continue;
        std::optional<Point> pointer;
        if (mouse.known) pointer = Point{mouse.x, mouse.y};
        settle_dock_drag(*app, pointer);
    }
}

}  // namespace zelk
