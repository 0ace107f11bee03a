/*
 * Checks when the background saver writes and how it stops. The SaverTimers tests feed messages
 * and invented times to the timers, so minutes of dragging run at once; a save waits for a quiet
 * period, and a move waits for quiet and for the mouse button. The channel tests cover what either
 * end sees once the other has gone, and the last test runs the real worker on a thread, which must
 * end when the shared state and its sender go.
 */
#include "state/state_saver.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zelk {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const SaverMessage kSave{SaverMessage::Kind::Save};
const SaverMessage kMoved{SaverMessage::Kind::Moved};

TEST(SaverTimers, ABurstOfSavesWritesOnce600msAfterTheLast) {
    SaverTimers t;
    Clock::time_point t0{};
    // With nothing pending the worker may sleep for the long idle wait; a message shortens this
    // limit.
    EXPECT_EQ(t.wait_limit(t0), Clock::duration(kIdleWait));
    int writes = 0;
    for (int i = 0; i < 10; ++i) {
        Clock::time_point now = t0 + milliseconds(100 * i);
        t.on_message(kSave, now);
        // Adds 1 for a save that falls due inside the burst. Saves come 100 ms apart and each
        // restarts the 600 ms, so the sum must stay 0.
        writes += t.take_due_save(now);
    }
    Clock::time_point last = t0 + milliseconds(900);
    EXPECT_EQ(t.wait_limit(last), Clock::duration(kSaveDelay));
    EXPECT_FALSE(t.take_due_save(last + milliseconds(599)));
    EXPECT_TRUE(t.take_due_save(last + milliseconds(600)));
    // Taking a due save also clears it, so the same burst cannot be written twice.
    EXPECT_FALSE(t.take_due_save(last + milliseconds(700)));
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(t.wait_limit(last + milliseconds(700)), Clock::duration(kIdleWait));
}

TEST(SaverTimers, MovesDoNotPostponeADueSave) {
    SaverTimers t;
    Clock::time_point t0{};
    t.on_message(kSave, t0);
    Clock::time_point now = t0;
    bool written = false;
    for (int i = 1; i <= 10 && !written; ++i) {
        now = t0 + milliseconds(100 * i);
        t.on_message(kMoved, now);
        // A pending move caps the wait at kMovePoll, even while the save has longer to run.
        EXPECT_LE(t.wait_limit(now), Clock::duration(kMovePoll));
        // The save from 0 ms falls due at i = 6, right after the move at 600 ms has been handled,
        // and that ends the loop.
        written = t.take_due_save(now);
    }
    EXPECT_TRUE(written);
    EXPECT_EQ(now, t0 + milliseconds(600));
    // The burst settles 250 ms after its last move.
    EXPECT_FALSE(t.take_settled_move(now + milliseconds(249)));
    EXPECT_TRUE(t.take_settled_move(now + milliseconds(250)));
}

// After 250 ms of quiet the worker asks for the mouse: a held button keeps
// the move pending, for at most 120 s from the burst's first move.
TEST(SaverTimers, HeldButtonPostponesTheSettleUpToTheDragLimit) {
    struct Case {
        const char* what;
        int held_for_ms;       // the button is held this long after the last move
        int settles_after_ms;  // from the first move, within one 100 ms poll
    } cases[] = {
        {"released at once: 250 ms after the last move", 0, 250},
        {"held still for ten seconds: at the first look after the release", 10000, 10050},
        {"held beyond 120 s: settles while still held", 200000, 120000},
    };
    for (const auto& c : cases) {
        SaverTimers t;
        Clock::time_point t0{};
        t.on_message(kMoved, t0);
        EXPECT_FALSE(t.move_quiet(t0 + milliseconds(249))) << c.what;
        // The worker's turns: at most 100 ms apart while a move is pending.
        Clock::time_point now = t0;
        std::optional<Clock::time_point> settled;
        // The 300 s are simulated and lie beyond both the drag limit and the longest hold; they
        // stop the loop if the move never settles, and ASSERT_TRUE then reports it.
        while (!settled && now < t0 + std::chrono::seconds(300)) {
            EXPECT_LE(t.wait_limit(now), Clock::duration(kMovePoll));
            now += milliseconds(50);
            if (!t.move_quiet(now)) continue;
            bool held = now - t0 < milliseconds(c.held_for_ms);
            // True from hold_move keeps the move pending. False ends the burst, which is why
            // move_pending() is false and the idle wait is back afterwards.
            if (!t.hold_move(now, held)) settled = now;
        }
        ASSERT_TRUE(settled) << c.what;
        double after_ms = std::chrono::duration<double, std::milli>(*settled - t0).count();
        // The tolerance is one step of the loop. The ten second hold settles at 10000 ms against
        // an expected 10050, and the endless one at 120000 ms.
        EXPECT_NEAR(after_ms, c.settles_after_ms, 50) << c.what;
        EXPECT_FALSE(t.move_pending()) << c.what;
        EXPECT_EQ(t.wait_limit(now), Clock::duration(kIdleWait)) << c.what;
    }
}

TEST(SaverTimers, LaterMovesRestartTheQuietTimeButNotTheDragLimit) {
    SaverTimers t;
    Clock::time_point t0{};
    t.on_message(kMoved, t0);
    t.on_message(kMoved, t0 + milliseconds(200));
    // Only 100 ms have passed since the second move at 200 ms; at 450 ms it is the full 250.
    EXPECT_FALSE(t.move_quiet(t0 + milliseconds(300)));
    EXPECT_TRUE(t.move_quiet(t0 + milliseconds(450)));
    // The limit counts from the first move of the burst.
    EXPECT_TRUE(t.hold_move(t0 + std::chrono::seconds(119), true));
    t.on_message(kMoved, t0 + std::chrono::seconds(119));
    // The move at 119 s is just one second old, yet the burst began at 0 s and has used up its 120
    // s.
    EXPECT_FALSE(t.hold_move(t0 + std::chrono::seconds(120), true));
    // A new burst starts its own limit.
    t.on_message(kMoved, t0 + std::chrono::seconds(130));
    // At 200 s the first burst's limit is long past, but this burst began at 130 s and is only 70
    // s old.
    EXPECT_TRUE(t.hold_move(t0 + std::chrono::seconds(200), true));
}

TEST(SaverChannel, ClosesWhenTheLastSenderIsGone) {
    auto [sender, receiver] = make_saver_channel();
    // The optional lets the test destroy this second sender at a chosen moment.
    auto copy = std::make_optional(sender);
    EXPECT_TRUE(copy->send(kSave));
    SaverMessage got;
    // The deadline has already come, yet a queued message must be handed over before a timeout is
    // reported.
    EXPECT_EQ(receiver.receive_until(Clock::now(), got), SaverReceiver::Status::Message);
    EXPECT_EQ(receiver.receive_until(Clock::now(), got), SaverReceiver::Status::TimedOut);
    {
        auto gone = std::move(sender);
    }
    // The last sender goes here. The receive below must then answer Closed at once and not use up
    // its five seconds.
    copy.reset();
    EXPECT_EQ(receiver.receive_until(Clock::now() + std::chrono::seconds(5), got), SaverReceiver::Status::Closed);
}

TEST(SaverChannel, SendFailsOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_saver_channel();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(kSave));
}

TEST(StateWorker, EndsWhenTheStateIsGone) {
    auto state = std::make_shared<AppState>();
    auto [sender, receiver] = make_saver_channel();
    // The state holds its own copy of the sender. The local one is dropped next, so that the copy
    // in the state is the last and the channel closes with it.
    state->saver = sender;
    { auto drop = std::move(sender); }
    std::promise<void> ended;
    auto done = ended.get_future();
    // The worker gets a weak pointer, because a shared one would keep the state alive and with it
    // the sender whose end the worker waits for.
    std::thread worker([weak = std::weak_ptr<AppState>(state), r = std::move(receiver),
                        ended = std::move(ended)]() mutable {
        run_state_worker(weak, std::move(r), platform::real_clock());
        ended.set_value();
    });
    state.reset();  // drops the last sender
    // A worker that kept running fails here within seconds instead of
    // holding up the run.
    if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Destroying a std::thread that is still joinable would terminate the whole test program.
        worker.detach();
        FAIL() << "the state worker did not end within 5 s of the state going";
    }
    worker.join();
}

}  // namespace
}  // namespace zelk
