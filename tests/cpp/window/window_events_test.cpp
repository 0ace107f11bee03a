/*
 * Checks what the program makes of window moves, resizes and close requests. The first tests feed
 * plain frames and times to the functions that follow a resize gesture, track the dock frame and
 * decide where a dragged dock goes. The later ones put a frame on the fixture's window, send an
 * event through handle_window_event on the main thread, and read back WindowState, the window and
 * the saved file. A drag of the dock is decided only after the mouse button is up, so those tests
 * set the mouse before they move the window.
 */
#include "state/window_events.hpp"

#include "state/geometry.hpp"
#include "state/saved_state.hpp"
#include "state/state_saver.hpp"
#include "state/window_state_file.hpp"

#include "fixture.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace zelk::testing {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using platform::WindowEvent;

// ------------------------------------------------------- resize gesture

TEST(ResizeGesture, StartsGoesOnAndEnds) {
    // An hour past the clock's epoch, so none of the times used here equals a default-constructed
    // time point.
    const SteadyClock::time_point t0{std::chrono::hours(1)};
    const Rect a{0, 0, 500, 500}, b{0, 0, 600, 500};
    struct Step {
        const char* what;
        bool live;
        const Rect* current;
        int at_ms;
        std::optional<Rect> baseline;
    } steps[] = {
        {"not live, nothing going on: none", false, &a, 0, std::nullopt},
        {"live starts a gesture from the current frame", true, &a, 100, a},
        {"live within 0.4 s goes on with the same baseline", true, &b, 450, a},
        {"not live within 0.4 s goes on", false, &b, 800, a},
        {"live after a longer pause starts anew", true, &b, 1300, b},
        {"not live 0.4 s after the last live ends it", false, &b, 1700, std::nullopt},
        {"live again starts a new gesture", true, &a, 1701, a},
    };
    // One state runs through all steps, so their order matters. Live at 450 is 350 ms after live
    // at 100 and keeps baseline a. Live at 1300 comes 500 ms after the previous call and takes b.
    // Not live at 1700 is exactly 400 ms after the last live one and already ends the gesture, so
    // the limit itself is outside.
    WindowState w;
    for (const auto& s : steps) {
        auto got = track_resize_gesture(w, s.live, *s.current, t0 + milliseconds(s.at_ms));
        EXPECT_EQ(got, s.baseline) << s.what;
    }
    // A new gesture clears the sticky flags; an ended one too.
    w.width_resized = true;
    // This is 3299 ms after the last step, so it starts a new gesture and not a continuation.
    track_resize_gesture(w, true, a, t0 + milliseconds(5000));
    EXPECT_FALSE(w.width_resized);
}

TEST(DockFrameTracking, CustomWidthAndHeight) {
    const SteadyClock::time_point t0{std::chrono::hours(1)};
    WindowState w;
    // Nothing without a dock frame.
    track_dock_frame(w, {0, 0, 600, 500}, true, t0, 900);
    EXPECT_FALSE(w.dock_frame);
    EXPECT_FALSE(w.dock_custom_width);

    w.dock_frame = Rect{16, 16, 460, 868};
    // With 900 as the last argument the standard height is 868, which is 900 less 16 at top and
    // bottom. Only the width of 600 differs from the standard 460 x 868, so only the width becomes
    // custom.
    track_dock_frame(w, {16, 16, 600, 868}, true, t0, 900);
    EXPECT_EQ(w.dock_custom_width, 600);
    EXPECT_FALSE(w.dock_custom_height);
    EXPECT_EQ(w.dock_frame->w, 600);
    // Back to about the standard width clears it.
    track_dock_frame(w, {16, 16, 460.5, 868}, true, t0 + milliseconds(100), 900);
    EXPECT_FALSE(w.dock_custom_width);
    // A height off the standard one is kept.
    track_dock_frame(w, {16, 16, 460.5, 700}, true, t0 + milliseconds(200), 900);
    // The width of 460.5 still counts as standard, so the height is judged on its own.
    EXPECT_EQ(w.dock_custom_height, 700);
    // A pure move changes nothing here.
    track_dock_frame(w, {300, 40, 460.5, 700}, false, t0 + milliseconds(300), 900);
    // The frame passed in has x = 300, but without the resize flag the stored dock frame keeps its
    // old place.
    EXPECT_EQ(w.dock_frame->x, 16);
}

// --------------------------------------------------------- dock settle

TEST(DockSettle, Tiling) {
    // Tiled frames have the full margin at the outer edges and half of it towards the neighbour.
    // The left half spans 0 to 600; with a margin of 8 it runs from 8 to 596, hence width 588. The
    // quarter with margin 12 runs from 606 to 1188 and from 42 to 459, where the middle lines are
    // 600 and 465.
    const Rect work{0, 30, 1200, 870};
    struct Case {
        const char* what;
        Rect frame;
        bool tiled;
    } cases[] = {
        {"left half with 8-point margins", {8, 38, 588, 854}, true},
        {"right half without margins", {600, 30, 600, 870}, true},
        {"top right quarter with 12-point margins", {606, 42, 582, 417}, true},
        {"full work area at its origin, no margin", {0, 30, 1200, 870}, true},
        {"full work area with margins is not tiled", {8, 38, 1184, 854}, false},
        {"a sidebar in the middle", {370, 46, 460, 838}, false},
        {"the standard sidebar", {724, 46, 460, 838}, false},
        {"NaN", {std::nan(""), 30, 600, 870}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_tiled(c.frame, work), c.tiled) << c.what;
    // A work area without height has no halves to compare with, so nothing counts as tiled in it.
    EXPECT_FALSE(is_tiled({0, 0, 600, 870}, {0, 0, 1200, 0}));
}

TEST(DockSettle, SideAndFrame) {
    // The third lines lie at x = 400 and x = 800. A pointer strictly beyond the far one changes
    // the stored side; anything else keeps it. On the right, x is 1200 - 16 - width, so 460 gives
    // 724. The widest dock is 1200 - 32 = 1168, which starts at 16 on either side.
    const Rect work{0, 0, 1200, 900};
    struct Case {
        const char* what;
        Rect frame;
        Point pointer;
        std::optional<Side> stored;
        std::optional<Side> side;  // none: tiled, stays
        double x = 0, width = 0;
    } cases[] = {
        {"dragged to the middle: back to its side", {370, 16, 460, 868}, {600, 400}, Side::Right, Side::Right, 724,
         460},
        {"pointer in the far third: the other side", {700, 16, 460, 868}, {900, 400}, Side::Left, Side::Right, 724,
         460},
        {"pointer in the near third of the left: to the left", {100, 16, 460, 868}, {390, 400}, Side::Right,
         Side::Left, 16, 460},
        {"exactly on the third line: stays", {100, 16, 460, 868}, {400, 400}, Side::Right, Side::Right, 724, 460},
        {"no stored side: the half of its centre", {100, 16, 460, 868}, {500, 400}, std::nullopt, Side::Left, 16,
         460},
        {"custom width kept, capped by the work area", {100, 16, 5000, 868}, {1000, 400}, Side::Right, Side::Right,
         16, 1168},
        {"width not usable: 460", {100, 16, 0, 868}, {1000, 400}, Side::Right, Side::Right, 724, 460},
        {"tiled to the left half: stays", {8, 8, 588, 884}, {300, 400}, Side::Right, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = dock_drag_outcome(c.frame, c.pointer, work, c.stored);
        // Has to stop the test on a mismatch, because the lines below read both optionals. When
        // both are empty, the tiled case, there is no frame to compare.
        ASSERT_EQ(got.has_value(), c.side.has_value()) << c.what;
        if (!got) continue;
        EXPECT_EQ(got->side, *c.side) << c.what;
        EXPECT_EQ(got->frame, (Rect{c.x, 16, c.width, 868})) << c.what;
    }
}

// ------------------------------------------------------- on the fake app

class WindowEvents : public WindowFixture {
protected:
    // The base class goes first, since the data directory is set on the state it provides.
    void SetUp() override {
        WindowFixture::SetUp();
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/zelk-window-XXXXXX";
        dir = ::mkdtemp(pattern);
        state->data_dir = dir;
    }
    void TearDown() override {
        WindowFixture::TearDown();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        std::filesystem::remove_all(dir, ec);
    }
    void event(WindowEvent::Kind kind) {
        WindowEvent e;
        e.label = "main";
        e.kind = kind;
        app->run_on_main([&] { handle_window_event(*app, e); });
    }
    // The event carries only a label and a kind, so the new frame must be on the window before the
    // event is sent; the handler reads it from there. Resizes are sent as Moved too.
    void move_window(const Rect& to, bool live = false) {
        window->script([&](auto& s) {
            s.frame = to;
            s.live_resize = live;
        });
        event(WindowEvent::Kind::Moved);
    }
    std::filesystem::path dir;
};

// Moving and resizing the floating panel is remembered and written.
TEST_F(WindowEvents, FloatMoveAndResizeAreSaved) {
    edit([](WindowState& w) {
        w.float_frame = Rect{100, 100, 1040, 680};
        w.last_float_size = std::make_pair(1040.0, 680.0);
    });
    move_window({50, 60, 1040, 680});
    move_window({50, 60, 800, 600});
    auto w = window_state();
    EXPECT_EQ(w.float_frame, (Rect{50, 60, 800, 600}));
    ASSERT_TRUE(w.float_screen);
    EXPECT_EQ(w.float_screen->name, kLeftScreenName);
    // Written 600 ms after the last change, once.
    pass(milliseconds(560));
    // At 560 ms the 600 ms wait is still running; the next 64 ms bring it to 624 ms, past the
    // write.
    EXPECT_FALSE(std::filesystem::exists(dir / "window-state.json"));
    pass(milliseconds(64));
    auto saved = read_window_state(dir);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->float_frame, (Rect{50, 60, 800, 600}));
}

TEST_F(WindowEvents, LiveResizeOfTheWidthKeepsTheHeightOfTheFloatSize) {
    edit([](WindowState& w) {
        w.float_frame = Rect{100, 100, 1040, 680};
        w.last_float_size = std::make_pair(1040.0, 680.0);
    });
    // The heights 681 and 680.5 are small drifts during a drag of the width. The remembered size
    // takes the new width but stays at 680, so such drifts don't add up.
    move_window({100, 100, 900, 681}, true);
    move_window({100, 100, 850, 680.5}, true);
    auto w = window_state();
    ASSERT_TRUE(w.last_float_size);
    EXPECT_EQ(w.last_float_size->first, 850);
    EXPECT_EQ(w.last_float_size->second, 680);
}

TEST_F(WindowEvents, EventsDuringAMotionOrInTheBarAreIgnored) {
    edit([](WindowState& w) {
        w.float_frame = Rect{100, 100, 1040, 680};
        // A motion moves the window itself; if its events were recorded, a frame from the middle
        // of the way would replace the remembered one.
        w.animating = true;
    });
    move_window({5, 5, 1040, 680});
    EXPECT_EQ(window_state().float_frame, (Rect{100, 100, 1040, 680}));
    edit([](WindowState& w) {
        // Cleared so that the layout alone is the reason the second move is ignored.
        w.animating = false;
        w.layout = Layout::Shrink;
    });
    move_window({6, 6, 1040, 680});
    EXPECT_EQ(window_state().float_frame, (Rect{100, 100, 1040, 680}));
}

TEST_F(WindowEvents, CloseHidesAndTellsThePage) {
    event(WindowEvent::Kind::CloseRequested);
    EXPECT_FALSE(window->snapshot().visible);
    auto events = app->events();
    // Must stop the test when no event came, since the next line reads the first one.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "panel-closed");
}

class DockDrag : public WindowEvents {
protected:
    // Puts the window and the state into the same docked position without sending an event, so no
    // drag is pending yet. On this screen the frame is {724, 16, 460, 868}.
    void dock_right() {
        Rect docked = place_dock({0, 0, 1200, 900}, Side::Right);
        window->script([&](auto& s) { s.frame = docked; });
        edit([&](WindowState& w) {
            w.layout = Layout::Dock;
            w.dock = DockSpot{Side::Right, ScreenRef{kLeftScreenName, {0, 0, 1200, 900}}};
            w.dock_frame = docked;
        });
    }
};

TEST_F(DockDrag, IntoTheFarThirdDocksOnTheOtherSide) {
    dock_right();
    // The pointer decides, not the frame: 150 is left of the third line at 400, so the dock
    // changes from right to left. The last field says whether the button is held.
    app->set_mouse({150, 300, false});
    move_window({100, 200, 460, 868});
    settle();
    auto w = window_state();
    ASSERT_TRUE(w.dock);
    EXPECT_EQ(w.dock->side, Side::Left);
    EXPECT_EQ(w.dock_frame, (Rect{16, 16, 460, 868}));
    EXPECT_EQ(window->snapshot().frame, (Rect{16, 16, 460, 868}));
    EXPECT_FALSE(w.animating);
}

TEST_F(DockDrag, ToTheMiddleSnapsBackAndAHeldButtonWaits) {
    dock_right();
    app->set_mouse({600, 300, true});
    move_window({370, 200, 460, 868});
    // Held for ten seconds: nothing yet.
    pass(std::chrono::seconds(10));
    EXPECT_EQ(window->snapshot().frame, (Rect{370, 200, 460, 868}));
    // No further move event is sent after the release, so the pending drag has to notice the
    // button by itself. The pointer at 600 is in the middle third, which keeps the right side.
    app->set_mouse({600, 300, false});
    settle();
    EXPECT_EQ(window->snapshot().frame, place_dock({0, 0, 1200, 900}, Side::Right));
    EXPECT_EQ(window_state().dock->side, Side::Right);
}

TEST_F(DockDrag, OntoAnotherScreenDocksThere) {
    dock_right();
    // The pointer picks the screen as well as the side. That screen's right edge is at 2400, so
    // the dock lands at x = 1924.
    app->set_mouse({2300, 300, false});
    move_window({1900, 200, 460, 868});
    settle();
    auto w = window_state();
    ASSERT_TRUE(w.dock);
    EXPECT_EQ(w.dock->screen.name, kRightScreenName);
    EXPECT_EQ(w.dock->side, Side::Right);
    EXPECT_EQ(window->snapshot().frame, (Rect{2400 - 16 - 460, 16, 460, 868}));
}

TEST_F(DockDrag, TiledByTheWindowManagerStays) {
    dock_right();
    app->set_mouse({300, 300, false});
    const Rect tiled{8, 8, 588, 884};
    move_window(tiled);
    settle();
    auto w = window_state();
    EXPECT_EQ(window->snapshot().frame, tiled);
    // The tiled frame is taken over as the dock frame, while the stored side stays right although
    // the window now fills the left half.
    EXPECT_EQ(w.dock_frame, tiled);
    EXPECT_EQ(w.dock->side, Side::Right);
}

// With the state worker: the moves go to it, and it settles the drag once
// the button is up, asking for the mouse on the main thread.
TEST_F(DockDrag, TheStateWorkerSettlesOnceTheButtonIsUp) {
    dock_right();
    auto [sender, receiver] = make_saver_channel();
    {
        // The sender must be in place before the first move, or the drag would not be handed to
        // the worker.
        std::lock_guard lock(state->saver_mutex);
        state->saver = sender;
    }
    // The receiver is moved into the thread and from there into the worker; passing it on out of
    // the capture needs a mutable lambda.
    std::thread worker([this, r = std::move(receiver)]() mutable {
        run_state_worker(state, std::move(r), clock, app.get());
    });
    app->set_mouse({150, 300, true});
    move_window({100, 200, 460, 868});
    // Held: the worker keeps asking; nothing moves.
    for (int i = 0; i < 10; ++i) {
        pass(milliseconds(96));
        // The worker runs on a real thread, so a short real sleep after each pass() gives it a
        // chance to react to the new time.
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(window->snapshot().frame, (Rect{100, 200, 460, 868}));
    app->set_mouse({150, 300, false});
    // Polls instead of calling settle(), because the worker finishes at its own pace. The loop
    // ends early on success and gives up after 100 rounds, so a failure shows in the check below
    // and not as a hang.
    for (int i = 0; i < 100 && window->snapshot().frame != Rect{16, 16, 460, 868}; ++i) {
        pass(milliseconds(32));
        std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(window->snapshot().frame, (Rect{16, 16, 460, 868}));
    EXPECT_EQ(window_state().dock->side, Side::Left);
    {
        // The state's sender and the local one must both be gone before join(), since the worker
        // goes on while its channel still has a sender.
        std::lock_guard lock(state->saver_mutex);
        state->saver.reset();
    }
    { auto gone = std::move(sender); }
    worker.join();
}

TEST_F(DockDrag, ALayoutChangeMeanwhileWins) {
    dock_right();
    app->set_mouse({150, 300, false});
    move_window({100, 200, 460, 868});
    // The same drop docks on the left in IntoTheFarThirdDocksOnTheOtherSide. Here the layout
    // changes while the drag is still pending, so the window has to stay where it was dropped.
    edit([](WindowState& w) { w.layout = Layout::Float; });
    settle();
    EXPECT_EQ(window->snapshot().frame, (Rect{100, 200, 460, 868}));
}

}  // namespace
}  // namespace zelk::testing
