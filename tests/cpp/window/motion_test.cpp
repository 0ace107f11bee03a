/*
 * Checks how a window travels to a target frame, first the easing curve alone, then whole motions
 * on the fixture's window. A motion starts through animate_window_to, or through a
 * pending_animation filled in by hand and started by begin_pending_animation. A pending motion
 * carries the layout_gen it was made for, and raising that counter supersedes it. The tests look
 * midway after pass(), let the motion finish with settle(), and then compare the shared
 * WindowState with the frames and calls the window recorded.
 */
#include "state/frame_motion.hpp"
#include "state/geometry.hpp"

#include "fixture.hpp"

#include <future>

namespace zelk::testing {
namespace {

using std::chrono::milliseconds;

TEST(EaseCurve, StrongEaseOut) {
    struct Case {
        double p, want, tolerance;
    } cases[] = {
        {0, 0, 0},       {0.1, 0.40, 0.01}, {0.25, 0.76, 0.01}, {0.5, 0.96, 0.01},
        {1, 1, 0},       {1.5, 1, 0},       {-0.5, -0.5, 0},
    };
    // A tolerance of 0 demands the exact value: progress past 1 is held at 1, while -0.5 comes
    // back unchanged.
    for (const auto& c : cases) EXPECT_NEAR(eased(c.p), c.want, c.tolerance) << "p = " << c.p;
    EXPECT_EQ(eased(std::numeric_limits<double>::quiet_NaN()), 0);
    // Rising all the way.
    double last = 0;
    for (int i = 1; i <= 100; ++i) {
        double e = eased(i / 100.0);
        EXPECT_GE(e, last) << i;
        last = e;
    }
}

using Motion = WindowFixture;

TEST_F(Motion, StepsEvery16msAlongTheCurveAndEndsOnTheTarget) {
    const Rect target{600, 200, 460, 800};
    animate_window_to(*app, window, target);
    EXPECT_TRUE(window_state().animating);
    settle();
    auto s = window->snapshot();
    EXPECT_EQ(s.frame, target);
    // Steps at 16 ms for 0.28 s: about 17 frames, then the exact target.
    EXPECT_GE(s.frames.size(), 15u);
    EXPECT_LE(s.frames.size(), 20u);
    // The first step is already well on its way (ease-out), none overshoots.
    EXPECT_GT(s.frames.front().x, 100 + 0.1 * 500);
    // The window goes from x = 100 to x = 600, so the first-step check asks for more than 150, a
    // tenth of the way.
    for (const auto& f : s.frames) EXPECT_LE(f.x, 600);
    // The web view was pinned for the size change and filled the window again at the end.
    auto calls = window->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "prepare_web_view"), calls.end());
    EXPECT_FALSE(s.pin);
    EXPECT_EQ(s.web_opacity, 1);
    auto w = window_state();
    EXPECT_FALSE(w.animating);
    EXPECT_FALSE(w.anim_target);
    EXPECT_EQ(calls_named("set_level"), 1);
}

// The 48 ms are three 16 ms steps, so the first motion is still far from its 280 ms end when the
// second takes over from wherever the window is.
TEST_F(Motion, ASecondMotion50msLaterWinsWithOneSettle) {
    const Rect first{500, 100, 1040, 680}, second{16, 16, 460, 868};
    animate_window_to(*app, window, first);
    pass(milliseconds(48));
    EXPECT_TRUE(window_state().animating);
    animate_window_to(*app, window, second);
    settle();
    EXPECT_EQ(window->snapshot().frame, second);
    EXPECT_FALSE(window_state().animating);
    // The superseded motion settles without applying anything: one panel style.
    EXPECT_EQ(calls_named("set_level"), 1);
}

TEST_F(Motion, SupersededMotionNeverRunsItsDoneButSettlesOnce) {
    int done = 0, settled = 0;
    std::uint64_t gen;
    edit([&](WindowState& w) {
        // The generation is raised and stored in the same edit, so the pending motion matches the
        // current layout when it is started.
        gen = ++w.layout_gen;
        w.pending_animation.target = {0, 0, 500, 500};
        w.pending_animation.on_done = [&] { ++done; };
        w.pending_animation.on_settle = [&] { ++settled; };
        w.pending_animation.gen = gen;
        w.pending_animation.state = PendingAnimation::State::Pending;
    });
    // A stale generation starts nothing.
    begin_pending_animation(*app, gen + 1, true);
    begin_pending_animation(*app, gen, true);
    pass(milliseconds(64));
    // Raising the counter alone supersedes the running motion after four steps; no second motion
    // is needed. on_settle must still run, since it is the only callback a superseded motion gets.
    edit([](WindowState& w) { ++w.layout_gen; });
    settle();
    EXPECT_EQ(done, 0);
    EXPECT_EQ(settled, 1);
    // Starting it again does nothing: it was taken out.
    begin_pending_animation(*app, gen, true);
    settle();
    EXPECT_EQ(settled, 1);
}

TEST_F(Motion, DelayedMotionStartedWithoutPaintHidesThePageUntilTheEnd) {
    std::uint64_t gen;
    int done = 0;
    edit([&](WindowState& w) {
        gen = ++w.layout_gen;
        w.pending_animation.target = {300, 300, 500, 500};
        w.pending_animation.on_done = [&] { ++done; };
        w.pending_animation.gen = gen;
        w.pending_animation.delayed = true;
        w.pending_animation.state = PendingAnimation::State::Pending;
    });
    begin_pending_animation(*app, gen, false);
    // The field holds the generation that waits for its paint, not a bare flag, and is empty again
    // once the motion has ended.
    EXPECT_EQ(window_state().awaiting_paint, gen);
    pass(milliseconds(64));
    EXPECT_EQ(window->snapshot().web_opacity, 0);
    settle();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(window_state().awaiting_paint);
    EXPECT_EQ(window->snapshot().web_opacity, 1);
    auto calls = window->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "restore_web_view animated"), calls.end());
}

TEST_F(Motion, PaintedDelayedMotionKeepsThePageVisible) {
    std::uint64_t gen;
    edit([&](WindowState& w) {
        gen = ++w.layout_gen;
        w.pending_animation.target = {300, 300, 500, 500};
        w.pending_animation.gen = gen;
        w.pending_animation.delayed = true;
        w.pending_animation.state = PendingAnimation::State::Pending;
    });
    begin_pending_animation(*app, gen, true);
    EXPECT_FALSE(window_state().awaiting_paint);
    settle();
    // With the paint already there, the opacity must not be touched even once; checking only the
    // final value would miss a brief hide.
    EXPECT_EQ(calls_named("set_web_view_opacity"), 0);
}

TEST_F(Motion, ReduceMotionMovesAtOnce) {
    edit([](WindowState& w) { w.flags.reduce_motion = true; });
    const Rect target{700, 50, 460, 868};
    // Starts as true so that the check below fails if the task never ran.
    bool animating_after = true;
    // Starting the motion and reading the flag in one main-thread task leaves no room for a later
    // main-thread step to clear it in between.
    app->run_on_main([&] {
        animate_window_to(*app, window, target);
        std::lock_guard lock(state->window_mutex);
        animating_after = state->window.animating;
    });
    EXPECT_FALSE(animating_after);
    EXPECT_EQ(window->snapshot().frame, target);
    EXPECT_EQ(window->snapshot().frames.size(), 1u);
}

TEST_F(Motion, MoveToTheFrameItHasIsInstant) {
    // Offsets of 0.3 and 0.2 points count as the same frame, so the target is set once without
    // steps.
    animate_window_to(*app, window, {100.3, 99.8, 1040, 680});
    EXPECT_FALSE(window_state().animating);
    EXPECT_EQ(window->snapshot().frames.size(), 1u);
}

TEST_F(Motion, MotionThatCannotStartStillClearsAnimating) {
    // The window is gone by the time the motion would start.
    auto other = app->create_window("other");
    animate_window_to(*app, other, {0, 0, 500, 500});
    settle();
    // A flag left set would make the window event handler ignore later moves.
    EXPECT_FALSE(window_state().animating);
}

// A main-thread answer that comes after the caller stopped waiting lands in
// a slot the caller no longer reads.
TEST_F(Motion, LateMainThreadAnswerIsHarmless) {
    std::promise<void> release;
    auto released = release.get_future().share();
    app->post_to_main([released] { released.wait(); });
    // The task shares ownership of the slot, so it can still write there after the caller has
    // given up.
    auto slot = std::make_shared<int>(0);
    auto answer = app->call_on_main(
        [slot] {
            ++*slot;
            return 42;
        },
        milliseconds(20));
    EXPECT_FALSE(answer);
    // The main thread must be released before drain(), which would otherwise wait behind the
    // blocked task.
    release.set_value();
    app->drain();
    EXPECT_EQ(*slot, 1);
    // The window layer goes on normally afterwards.
    animate_window_to(*app, window, {10, 10, 1040, 680});
    settle();
    EXPECT_EQ(window->snapshot().frame, (Rect{10, 10, 1040, 680}));
}

}  // namespace
}  // namespace zelk::testing
