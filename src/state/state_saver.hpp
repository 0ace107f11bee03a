// The state saver: one background thread that turns bursts of save requests
// into one write of window-state.json, 600 ms after the last request.
#pragma once

#include "platform/clock.hpp"
#include "state/app_state.hpp"

#include <chrono>
#include <memory>
#include <optional>

namespace zelk {

namespace platform { class Application; }

inline constexpr std::chrono::milliseconds kSaveDelay{600};
inline constexpr std::chrono::milliseconds kMoveQuiet{250};
inline constexpr std::chrono::milliseconds kMovePoll{100};
inline constexpr std::chrono::seconds kIdleWait{3600};
// The longest a held mouse button postpones settling a dock drag.
inline constexpr std::chrono::seconds kDragLimit{120};

// The worker's timing, apart from its thread, so it can be driven with
// chosen instants.
class SaverTimers {
public:
    using Clock = std::chrono::steady_clock;
    // How long the worker may wait for the next message.
    Clock::duration wait_limit(Clock::time_point now) const;
    void on_message(SaverMessage message, Clock::time_point now);
    // True once when a pending save is due.
    bool take_due_save(Clock::time_point now);
    // True once when a burst of moves has been quiet for 250 ms.
    bool take_settled_move(Clock::time_point now);
    // A burst of moves has been quiet for 250 ms: time to ask for the mouse.
    bool move_quiet(Clock::time_point now) const;
    // After the mouse was asked: true while the left button is held and
    // fewer than 120 whole seconds have passed since the burst's first
    // move (the move stays pending); else the burst ends and false says
    // to settle it now.
    bool hold_move(Clock::time_point now, bool left_held);
    // Forgets a pending burst of moves.
    void drop_move() { move_pending_ = false; }
    bool move_pending() const { return move_pending_; }
    bool save_pending() const { return save_pending_; }

private:
    // Plain instants with flags: when a save is due, when the last and the
    // first move of the current burst came.
    Clock::time_point save_due_{}, moved_at_{}, first_moved_at_{};
    bool save_pending_ = false, move_pending_ = false;
};

// Hands a message to the worker; false when no worker exists or it is gone.
bool send_to_state_worker(platform::Application& app, SaverMessage message);

// Asks for a save: through the worker, else a main-loop timer that writes
// 600 ms later on the application's clock unless a newer request came
// meanwhile.
void schedule_save(platform::Application& app);

// The worker thread's body: writes the window state when a save is due,
// settles a burst of moves of the docked panel once the person has let go
// (asking `app` for the mouse, at most 3 s on the main thread), and ends
// when every sender is gone. It holds the state weakly, so it never keeps
// the application's state alive. Its time comes from `clock`. Without an
// application, bursts of moves are only forgotten.
void run_state_worker(std::weak_ptr<AppState> state, SaverReceiver receiver, platform::Clock& clock,
                      platform::Application* app = nullptr);

}  // namespace zelk
