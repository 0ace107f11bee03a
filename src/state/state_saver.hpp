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
    bool save_pending() const { return save_pending_; }

private:
    // Plain instants with flags: when a save is due, when the last and the
    // first move of the current burst came.
    Clock::time_point save_due_{}, moved_at_{}, first_moved_at_{};
    bool save_pending_ = false, move_pending_ = false;
};

// Hands a message to the worker; false when no worker exists or it is gone.
bool send_to_state_worker(platform::Application& app, SaverMessage message);

// Asks for a save: through the worker, else a short-lived thread that writes
// 600 ms later on the application's clock unless a newer request came
// meanwhile.
void schedule_save(platform::Application& app);

// The worker thread's body: writes the window state when a save is due, and
// ends when every sender is gone. It holds the state weakly, so it never
// keeps the application's state alive.
// Its time comes from `clock`.
void run_state_worker(std::weak_ptr<AppState> state, SaverReceiver receiver, platform::Clock& clock);

}  // namespace zelk
