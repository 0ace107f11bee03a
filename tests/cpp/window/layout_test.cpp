// Layout changes on the fake platform: the transition table, the delayed
// start and the page's paint report, supersession by the layout generation,
// the shrunk bar under the mouse, the strip's length, and the answers'
// key orders.
#include "lib/store_setup.hpp"
#include "state/bar_press.hpp"
#include "state/geometry.hpp"
#include "state/layout.hpp"
#include "state/window_ops.hpp"

#include "fixture.hpp"

#include <nlohmann/json.hpp>

namespace zelk::testing {
namespace {

using std::chrono::milliseconds;
using platform::fake::RecordingResponder;

// The two work areas touch at x = 1200, so a point at x = 1210 lies on the right screen, 10 in
// from its left edge. Each screen's halves meet 600 from its left side.
const Rect kLeftWork{0, 0, 1200, 900};
const Rect kRightWork{1200, 0, 1200, 900};
const ScreenRef kLeft{kLeftScreenName, kLeftWork};
const ScreenRef kRight{kRightScreenName, kRightWork};

// Fixture for the layout tests. Its helpers make the state changes on the main thread and read
// back the fake window and the events sent, so a test body can stay a plain sequence of change,
// pass time and check.
class Layouts : public WindowFixture {
protected:
    // Runs fn on the main thread and hands its result back. The result is default-constructed
    // first and filled in by reference, so fn must return a default-constructible value. It cannot
    // return void, which is why the lambdas that only report a paint end in return true.
    template <class F>
    auto on_main(F fn) {
        decltype(fn()) out{};
        app->run_on_main([&] { out = fn(); });
        return out;
    }
    // Returns the direct answer of the layout switch, before any motion has run. Tests compare
    // that answer with the state and frame they find after settle().
    LayoutChange change(Layout layout, SideChoice side = SideChoice::Auto, bool from_menu = false) {
        return on_main([&] { return switch_layout(*app, *state, layout, side, from_menu); });
    }
    Layout restore() {
        return on_main([&] { return restore_from_shrink_layout(*app, *state); });
    }
    // The window as it is now, in a given layout with no motion running.
    void start_in(Layout layout, const Rect& frame) {
        // The frame is scripted straight into the fake window instead of going through a layout
        // change, so no motion or generation is left over from the setup.
        window->script([&](auto& s) { s.frame = frame; });
        edit([&](WindowState& w) {
            w.layout = layout;
            w.prev_layout = Layout::Float;
        });
        // A docked or shrunk state also needs its spot record, and it has to agree with the frame.
        // The dock side follows the frame's left edge: below 600, half the work width, is left.
        if (layout == Layout::Dock)
            edit([&](WindowState& w) { w.dock = DockSpot{frame.x < 600 ? Side::Left : Side::Right, kLeft}; });
        if (layout == Layout::Shrink) {
            // The bar's edge and its position along that edge are worked out from the given frame,
            // so a case only has to supply a rectangle.
            Edge edge = nearest_edge(frame, kLeftWork);
            edit([&](WindowState& w) {
                w.bar = BarSpot{edge, along_fraction(edge, frame, kLeftWork, std::nullopt), kLeft};
            });
        }
        // Cleared last, so the events and frames a test counts come only from the change it makes
        // itself.
        app->clear_events();
        window->script([](auto& s) { s.frames.clear(); });
    }
    // Payloads of the events with this name, parsed and in the order they were sent. The size of
    // the result doubles as the count of such events.
    std::vector<nlohmann::json> events_named(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& e : app->events())
            if (e.event == name) out.push_back(nlohmann::json::parse(e.payload_json));
        return out;
    }
    Rect frame() { return window->snapshot().frame; }
};

// ------------------------------------------------------------ transitions

TEST_F(Layouts, TransitionTable) {
    // The centre is at 100 + 1040 / 2 = 620, just past the middle at 600, so the automatic side is
    // right. The case that names the left side therefore shows that a given side wins over the
    // automatic one.
    const Rect floating{100, 100, 1040, 680};            // right of centre: docks right
    const Rect dock_right = place_dock(kLeftWork, Side::Right);
    const Rect dock_left = place_dock(kLeftWork, Side::Left);
    const Rect bar_bottom = bar_rect(Edge::Bottom, kLeftWork, std::nullopt, 0.5);
    // One row per transition: the starting layout and frame, the request, and the expected
    // outcome. For the nearest-edge row, {80, 600, 1040, 280} ends at y = 880, which leaves 20 to
    // the bottom but 80 to the left and right, so the bar goes to the bottom.
    struct Case {
        const char* name;
        Layout from;
        Rect at;
        Layout to;
        SideChoice side;
        Layout want_layout;
        Rect want_frame;
        // True only where the layout itself changes. Moving a dock to the other side or going back
        // to the standard float size moves the window without an event.
        bool event;  // layout-changed sent
    } cases[] = {
        {"float, float: standard size stays", Layout::Float, floating, Layout::Float, SideChoice::Auto,
         Layout::Float, floating, false},
        {"float, float: resized goes back", Layout::Float, {100, 100, 900, 600}, Layout::Float, SideChoice::Auto,
         Layout::Float, standard_float_frame({100, 100, 900, 600}, kLeftWork), false},
        {"float, dock: auto side by the half", Layout::Float, floating, Layout::Dock, SideChoice::Auto,
         Layout::Dock, dock_right, true},
        {"float, dock: given side", Layout::Float, floating, Layout::Dock, SideChoice::Left, Layout::Dock,
         dock_left, true},
        {"float, shrink: nearest edge", Layout::Float, {80, 600, 1040, 280}, Layout::Shrink, SideChoice::Auto,
         Layout::Shrink, bar_rect(Edge::Bottom, kLeftWork, std::nullopt,
                                  along_fraction(Edge::Bottom, {80, 600, 1040, 280}, kLeftWork, std::nullopt)),
         true},
        {"dock, float: standard frame on the sidebar", Layout::Dock, dock_right, Layout::Float, SideChoice::Auto,
         Layout::Float, standard_float_frame(dock_right, kLeftWork), true},
        {"dock, dock: other side moves, no event", Layout::Dock, dock_right, Layout::Dock, SideChoice::Left,
         Layout::Dock, dock_left, false},
        {"dock, dock: same side stays", Layout::Dock, dock_right, Layout::Dock, SideChoice::Right, Layout::Dock,
         dock_right, false},
        {"dock, dock: auto stays", Layout::Dock, dock_right, Layout::Dock, SideChoice::Auto, Layout::Dock,
         dock_right, false},
        {"dock, shrink: edge of the sidebar", Layout::Dock, dock_right, Layout::Shrink, SideChoice::Auto,
         Layout::Shrink,
         bar_rect(shrink_edge(dock_right, kLeftWork), kLeftWork, std::nullopt,
                  along_fraction(shrink_edge(dock_right, kLeftWork), dock_right, kLeftWork, std::nullopt)),
         true},
        {"shrink, float: standard frame on the bar", Layout::Shrink, bar_bottom, Layout::Float, SideChoice::Auto,
         Layout::Float, standard_float_frame(bar_bottom, kLeftWork), true},
        {"shrink, dock: auto side of the bar", Layout::Shrink, bar_bottom, Layout::Dock, SideChoice::Auto,
         Layout::Dock, place_dock(kLeftWork, auto_dock_side(bar_bottom, kLeftWork, std::nullopt)), true},
        {"shrink, shrink: nothing", Layout::Shrink, bar_bottom, Layout::Shrink, SideChoice::Auto, Layout::Shrink,
         bar_bottom, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one window, so each starts by overwriting layout, spot and frame and by
        // emptying the recorded events.
        start_in(c.from, c.at);
        LayoutChange answer = change(c.to, c.side);
        settle();
        auto w = window_state();
        EXPECT_EQ(w.layout, c.want_layout);
        // The answer is taken before the motion ends and must already name the final layout.
        EXPECT_EQ(answer.layout, c.want_layout);
        EXPECT_TRUE(same_rect(frame(), c.want_frame))
            << frame().x << "," << frame().y << " " << frame().w << "x" << frame().h;
        EXPECT_EQ(events_named("layout-changed").size(), c.event ? 1u : 0u);
        EXPECT_FALSE(w.animating);
        // The previous layout is checked only for real changes; a request for the current layout
        // makes no promise about it here.
        if (c.event) {
            EXPECT_EQ(w.prev_layout, c.from);
        }
        // Only entering shrink is deferred. Asking for shrink while already shrunk is not, since
        // there is nothing to wait for.
        EXPECT_EQ(answer.deferred, c.to == Layout::Shrink && c.from != Layout::Shrink);
    }
}

TEST_F(Layouts, ShrinkAnswersDeferredAndTheEventCarriesTheSize) {
    LayoutChange answer = change(Layout::Shrink);
    // An assertion rather than an expectation, because the generation is dereferenced below.
    ASSERT_TRUE(answer.anim_gen);
    EXPECT_TRUE(answer.deferred);
    auto events = events_named("layout-changed");
    ASSERT_EQ(events.size(), 1u);
    const auto& e = events[0];
    // The event and the direct answer carry the same generation, so a page that hears of the
    // change either way can report its paint for it.
    EXPECT_EQ(e["animGen"], *answer.anim_gen);
    // The deferred flag belongs to the direct answer alone.
    EXPECT_FALSE(e.contains("deferred"));
    // No strip count has been set, so the expected size is that of the plain bar on the edge that
    // was chosen.
    auto [w, h] = bar_size(window_state().bar->edge, std::nullopt);
    EXPECT_EQ(e["size"], nlohmann::json::array({w, h}));
    // The window keeps its frame until the page paints or 150 ms pass.
    pass(milliseconds(128));
    // 128 ms is still inside the 150 ms wait. The next 64 ms bring the total to 192 ms, past the
    // limit, and the motion starts without any report.
    EXPECT_TRUE(window->snapshot().frames.empty());
    pass(milliseconds(64));
    EXPECT_FALSE(window->snapshot().frames.empty());
    settle();
    // Into shrink the page stays visible however the motion started.
    EXPECT_EQ(calls_named("set_web_view_opacity"), 0);
    EXPECT_EQ(frame().w, w);
    // A bar cannot be resized by the user; leaving shrink has to turn this back on, which other
    // tests check.
    EXPECT_FALSE(window->snapshot().resizable);
}

TEST_F(Layouts, PaintReportStartsTheDelayedMotionAtOnce) {
    LayoutChange answer = change(Layout::Shrink);
    ASSERT_TRUE(answer.anim_gen);
    // A report for another generation changes nothing.
    on_main([&] {
        // The generation plus 7 matches no change that was made, so the waiting motion must not
        // take it as its own report.
        report_paint(*app, *state, *answer.anim_gen + 7);
        return true;
    });
    app->drain();
    // One short step gives a wrongly started motion the chance to set a frame, which the next
    // check would catch.
    clock.advance(milliseconds(16));
    app->drain();
    EXPECT_TRUE(window->snapshot().frames.empty());
    on_main([&] {
        report_paint(*app, *state, *answer.anim_gen);
        return true;
    });
    // Only 48 ms have passed in total by the end of this step, far less than the 150 ms limit, so
    // frames can come only from the matching report.
    pass(milliseconds(32));
    EXPECT_FALSE(window->snapshot().frames.empty());
    // Starting the motion also clears the pending record, so the time limit cannot start it a
    // second time.
    EXPECT_EQ(window_state().pending_animation.state, PendingAnimation::State::None);
}

TEST_F(Layouts, LatePaintFadesThePageInAfterAMenuDock) {
    // The from_menu argument matters here: unlike the way into shrink, this change hides the page
    // when the motion starts before the page has painted.
    LayoutChange answer = change(Layout::Dock, SideChoice::Left, /*from_menu=*/true);
    ASSERT_TRUE(answer.anim_gen);
    pass(milliseconds(176));  // no report: the motion starts with the page hidden
    // The state remembers which generation still owes a paint, so that the late report can be
    // matched to it.
    EXPECT_EQ(window_state().awaiting_paint, answer.anim_gen);
    EXPECT_EQ(window->snapshot().web_opacity, 0);
    on_main([&] {
        report_paint(*app, *state, *answer.anim_gen);
        return true;
    });
    // The late report no longer starts a motion. It only fades the page in, once, and clears the
    // awaited generation.
    EXPECT_EQ(calls_named("fade_in_web_view"), 1);
    EXPECT_FALSE(window_state().awaiting_paint);
    settle();
    EXPECT_EQ(frame(), place_dock(kLeftWork, Side::Left));
}

TEST_F(Layouts, ANewerChangeSupersedesAWaitingOne) {
    LayoutChange first = change(Layout::Shrink);
    ASSERT_TRUE(first.anim_gen);
    LayoutChange second = change(Layout::Dock, SideChoice::Right);
    // The state moves to shrink as soon as the first change is made, before its motion, so the
    // second change sees shrink as its previous layout.
    EXPECT_EQ(second.prev_layout, Layout::Shrink);
    // The first one's start and report come too late and do nothing.
    on_main([&] {
        report_paint(*app, *state, *first.anim_gen);
        return true;
    });
    settle();
    EXPECT_EQ(window_state().layout, Layout::Dock);
    EXPECT_EQ(frame(), place_dock(kLeftWork, Side::Right));
    // The limits of the bar must be gone as well: the window can be resized again and has the
    // dock's minimum width. A leftover start of the first change could undo either.
    EXPECT_TRUE(window->snapshot().resizable);
    EXPECT_EQ(window->snapshot().min_w, 460);
}

TEST_F(Layouts, ReduceMotionAppliesEveryChangeAtOnce) {
    // Set before the change, because the switch decides then whether a motion and a generation are
    // needed.
    edit([](WindowState& w) { w.flags.reduce_motion = true; });
    LayoutChange answer = change(Layout::Shrink);
    EXPECT_FALSE(answer.anim_gen);
    auto events = events_named("layout-changed");
    ASSERT_EQ(events.size(), 1u);
    // The key is present with a null value, which tells the page that there is no motion to report
    // a paint for.
    EXPECT_TRUE(events[0]["animGen"].is_null());
    // Exactly one frame, without any time passing: the window jumps to the bar in a single step.
    EXPECT_EQ(window->snapshot().frames.size(), 1u);
    EXPECT_FALSE(window_state().animating);
}

TEST_F(Layouts, FloatDuringAMotionTriesOnceMoreLater) {
    // 900 by 600 is not the standard float size, so a request for float from float has something
    // to do.
    window->script([](auto& s) { s.frame = {100, 100, 900, 600}; });
    edit([](WindowState& w) {
        w.animating = true;
        w.anim_target = Rect{100, 100, 900, 600};
    });
    // Asked for while the state says a motion is running. The window must not be touched now, and
    // the request has to be kept for a later try.
    change(Layout::Float);
    edit([](WindowState& w) {
        w.animating = false;
        w.anim_target.reset();
    });
    // Ending the motion does not move the window by itself; the frame changes only when the later
    // try comes due.
    EXPECT_TRUE(window->snapshot().frames.empty());
    pass(milliseconds(496));
    settle();
    EXPECT_EQ(frame(), standard_float_frame({100, 100, 900, 600}, kLeftWork));
    EXPECT_TRUE(events_named("layout-changed").empty());
}

// Leaving the bar goes back to the layout before it, but the dock side comes from where the bar is
// now. On the top edge the position along it decides: 0.1 is in the left half and 0.9 in the
// right.
TEST_F(Layouts, RestoreFromTheBar) {
    struct Case {
        const char* name;
        Layout prev;
        Edge edge;
        double along;
        Layout want;
        std::optional<Side> want_side;
    } cases[] = {
        {"left edge into dock docks left", Layout::Dock, Edge::Left, 0.5, Layout::Dock, Side::Left},
        {"top edge into dock by the bar's place", Layout::Dock, Edge::Top, 0.1, Layout::Dock, Side::Left},
        {"top edge, right part", Layout::Dock, Edge::Top, 0.9, Layout::Dock, Side::Right},
        {"a shrink before goes to float", Layout::Shrink, Edge::Bottom, 0.5, Layout::Float, std::nullopt},
        {"float", Layout::Float, Edge::Right, 0.3, Layout::Float, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rect bar = bar_rect(c.edge, kLeftWork, std::nullopt, c.along);
        window->script([&](auto& s) { s.frame = bar; });
        edit([&](WindowState& w) {
            w.layout = Layout::Shrink;
            w.prev_layout = c.prev;
            w.bar = BarSpot{c.edge, c.along, kLeft};
            // The stored dock side is right in every row, so the rows that expect left show that
            // the bar's place wins over the old spot.
            w.dock = DockSpot{Side::Right, kLeft};
            // The remembered float size is what the float rows must come back to, placed relative
            // to the bar.
            w.last_float_size = std::make_pair(1040.0, 680.0);
        });
        EXPECT_EQ(restore(), c.want);
        settle();
        auto w = window_state();
        EXPECT_EQ(w.layout, c.want);
        EXPECT_EQ(w.prev_layout, Layout::Shrink);
        if (c.want_side) {
            EXPECT_EQ(w.dock->side, *c.want_side);
            EXPECT_EQ(frame(), place_dock(kLeftWork, *c.want_side));
        } else {
            EXPECT_EQ(frame(), restore_float_rect(bar, c.edge, kLeftWork, std::make_pair(1040.0, 680.0)));
        }
        EXPECT_TRUE(window->snapshot().resizable);
    }
    // Not shrunk: nothing.
    app->clear_events();
    // The last row ended in float, so this call finds no bar to leave; it returns the current
    // layout and sends nothing.
    EXPECT_EQ(restore(), Layout::Float);
    EXPECT_TRUE(events_named("layout-changed").empty());
}

TEST_F(Layouts, WithoutTheWindowNothingChanges) {
    app->remove_window("main");
    // With the window gone, the change is dropped as a whole. The answer reports the layout that
    // still holds, and the state does not run ahead of a window that never moved.
    LayoutChange answer = change(Layout::Dock);
    EXPECT_EQ(answer.layout, Layout::Float);
    EXPECT_FALSE(answer.anim_gen);
    EXPECT_EQ(window_state().layout, Layout::Float);
    EXPECT_TRUE(app->events().empty());
}

// --------------------------------------------------------------- bar press

class BarPress : public Layouts {
protected:
    void SetUp() override {
        Layouts::SetUp();
        // Reduced motion makes the shrink jump straight to the bar. It is switched off again
        // below, so the tests themselves run with normal motion.
        edit([](WindowState& w) { w.flags.reduce_motion = true; });
        change(Layout::Shrink);
        settle();
        // The resting frame of the bar; tests place the mouse relative to it.
        bar = frame();
        edit([](WindowState& w) { w.flags.reduce_motion = false; });
        app->clear_events();
        window->script([](auto& s) { s.frames.clear(); });
    }
    // The last field is true for a mouse that can be read. The refusal test passes false there,
    // and the press is then not started.
    void mouse(double x, double y, bool down) { app->set_mouse({x, y, down, true}); }
    // True when a press was started, false when it was refused.
    bool press() { return on_main([&] { return start_bar_press(*app, *state); }); }
    Rect bar;
};

// Whether a press is a click depends on how far the mouse is from its start at release. An offset
// of (3, 3.9) is about 4.92 away and still counts, while 5 does not. Adding the two offsets would
// give 6.9, so the limit is not on their sum.
TEST_F(BarPress, AClickReopensThePanel) {
    struct Case {
        double dx, dy;
        bool click;
    } cases[] = {{0, 0, true}, {4, 0, true}, {3, 3.9, true}, {5, 0, false}, {0, -6, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dx * 100 + c.dy);
        // A click row leaves the window in float, so layout, frame and minimum size are put back
        // before the next press.
        edit([&](WindowState& w) {
            w.layout = Layout::Shrink;
            w.prev_layout = Layout::Float;
        });
        window->script([&](auto& s) {
            s.frame = bar;
            s.min_w = s.min_h = 0;
        });
        mouse(bar.x + 50, bar.y + 20, true);
        ASSERT_TRUE(press());
        // Time passes with the button down, so the press is being followed before the release
        // arrives.
        pass(milliseconds(32));
        mouse(bar.x + 50 + c.dx, bar.y + 20 + c.dy, false);
        settle();
        EXPECT_EQ(window_state().layout, c.click ? Layout::Float : Layout::Shrink);
        EXPECT_FALSE(window_state().bar_pressed);
    }
}

TEST_F(BarPress, AWanderingPressThatComesBackIsAClick) {
    mouse(bar.x + 50, bar.y + 20, true);
    ASSERT_TRUE(press());
    // Moves 200 right and 220 up from the start, far beyond a click, and the bar moves along by
    // the same 200 in x.
    mouse(bar.x + 250, bar.y - 200, true);
    pass(milliseconds(48));
    EXPECT_EQ(frame().x, bar.x + 200);  // the bar followed
    // Released 2 away from the start. The release point decides, not the farthest point reached,
    // so this reopens the panel.
    mouse(bar.x + 52, bar.y + 20, false);
    settle();
    EXPECT_EQ(window_state().layout, Layout::Float);
}

TEST_F(BarPress, ADragSnapsToTheEdgeOfTheScreenUnderTheMouse) {
    mouse(bar.x + 50, bar.y + 20, true);
    ASSERT_TRUE(press());
    EXPECT_FALSE(press());  // one press at a time
    // Released over the second screen while most of the bar is on the first.
    mouse(1210, 450, true);
    // The button is still down here, so the bar follows to the new place before the release makes
    // it snap.
    pass(milliseconds(48));
    mouse(1210, 450, false);
    settle();
    auto w = window_state();
    EXPECT_EQ(w.layout, Layout::Shrink);
    ASSERT_TRUE(w.bar);
    EXPECT_EQ(w.bar->screen, kRight);
    EXPECT_EQ(w.bar->edge, Edge::Left);
    // The position along the edge is read back from the state, so this checks that frame and
    // stored spot agree rather than fixing a number.
    EXPECT_EQ(frame(), bar_rect(Edge::Left, kRightWork, std::nullopt, w.bar->along));
    auto edges = events_named("bar-edge");
    ASSERT_EQ(edges.size(), 1u);
    // The whole payload is compared, so an added key would fail too.
    EXPECT_EQ(edges[0].dump(), R"({"edge":"left"})");
    EXPECT_FALSE(w.bar_pressed);
    // Snapping moves the bar within shrink, which is no change of layout.
    EXPECT_TRUE(events_named("layout-changed").empty());
}

TEST_F(BarPress, ALayoutChangeDuringThePressEndsItQuietly) {
    mouse(bar.x + 50, bar.y + 20, true);
    ASSERT_TRUE(press());
    pass(milliseconds(32));
    // The change comes while the button is held. The release after it is 400 to the right, which
    // would be a drag, but it must neither snap the window nor send an edge.
    change(Layout::Float);
    mouse(bar.x + 400, bar.y - 300, false);
    settle();
    EXPECT_EQ(window_state().layout, Layout::Float);
    EXPECT_FALSE(window_state().bar_pressed);
    EXPECT_TRUE(events_named("bar-edge").empty());
}

TEST_F(BarPress, AHeldPressEndsAfter120Seconds) {
    mouse(bar.x + 50, bar.y + 20, true);
    ASSERT_TRUE(press());
    // Moved well beyond a click and never released, so only the time limit can end this press.
    mouse(bar.x + 350, bar.y - 200, true);
    pass(milliseconds(32));
    clock.advance(std::chrono::seconds(121));
    settle();
    EXPECT_FALSE(window_state().bar_pressed);
    // Running out of time ends the press like a drag: the bar snaps and its edge is sent once.
    EXPECT_EQ(events_named("bar-edge").size(), 1u);
}

TEST_F(BarPress, NoPressOutsideShrinkOrWithoutTheMouse) {
    // The layout is still shrink here, so the refusal is due to the mouse alone. Further down the
    // mouse is back but the layout is float, so that one is due to the layout.
    app->set_mouse({0, 0, false, false});
    EXPECT_FALSE(press());
    EXPECT_FALSE(window_state().bar_pressed);
    change(Layout::Float);
    settle();
    mouse(10, 10, true);
    EXPECT_FALSE(press());
}

// ------------------------------------------------------------ strip step

TEST_F(BarPress, TheStripFollowsTheNumberOfActiveInboxes) {
    const BarSpot spot = *window_state().bar;
    // Edge and position along it stay fixed, so the expected rectangles differ only through the
    // strip count.
    auto strip_rect = [&](StripState s) { return bar_rect(spot.edge, kLeftWork, s, spot.along); };
    strip_step(*app, 1u);
    EXPECT_EQ(frame(), strip_rect(1u));
    strip_step(*app, 2u);
    EXPECT_EQ(frame(), strip_rect(2u));
    strip_step(*app, 2u);  // no change: nothing set
    // Three steps but two frames: the repeated count set nothing.
    EXPECT_EQ(window->snapshot().frames.size(), 2u);
    // While the bar is pressed nothing is resized; the count is kept.
    edit([](WindowState& w) { w.bar_pressed = true; });
    strip_step(*app, 3u);
    EXPECT_EQ(frame(), strip_rect(2u));
    // The state takes the new count at once, although the frame still shows the length for two.
    EXPECT_EQ(window_state().strip_count, 3u);
    edit([](WindowState& w) { w.bar_pressed = false; });
    // The last active inbox parked: back to the plain bar.
    strip_step(*app, std::nullopt);
    EXPECT_EQ(frame(), strip_rect(std::nullopt));
    EXPECT_FALSE(window_state().strip_count);
    // Resizes send no layout event and take no generation.
    EXPECT_TRUE(events_named("layout-changed").empty());
}

// What the watcher hands the strip step: the active inboxes of a store
// that is there and without error.
TEST(StripState, CountsActiveInboxesOfAnAvailableStore) {
    // Builds a store snapshot with one inbox per flag, where true means parked. The agents are
    // named a0, a1 and so on from the number already added, so they differ within a snapshot.
    auto snapshot = [](bool available, std::optional<inbox::InboxError> error, std::vector<bool> parked) {
        inbox::Snapshot s;
        s.available = available;
        s.error = error;
        for (bool p : parked) {
            inbox::InboxView v;
            v.agent = "a" + std::to_string(s.inboxes.size());
            v.parked = p;
            s.inboxes.push_back(v);
        }
        return s;
    };
    // No active inbox gives no count rather than zero, whether all are parked or there are none.
    // An unavailable store or one with an error gives none either, even when it lists an active
    // inbox. Twelve stays 12, so the count is not capped here.
    struct Case {
        inbox::Snapshot snapshot;
        StripState want;
    } cases[] = {
        {snapshot(true, std::nullopt, {false, true, false}), 2u},
        {snapshot(true, std::nullopt, {false}), 1u},
        {snapshot(true, std::nullopt, {true, true}), std::nullopt},
        {snapshot(true, std::nullopt, {}), std::nullopt},
        {snapshot(false, std::nullopt, {false}), std::nullopt},
        {snapshot(true, inbox::InboxError::busy, {false}), std::nullopt},
        {snapshot(true, std::nullopt, std::vector<bool>(12, false)), 12u},
    };
    for (const auto& c : cases) EXPECT_EQ(store_setup::strip_state_of(c.snapshot), c.want);
}

TEST_F(Layouts, TheStripCountIsKeptOutsideShrink) {
    strip_step(*app, 4u);
    EXPECT_EQ(window_state().strip_count, 4u);
    // In float the count is only stored; the window is not resized for it.
    EXPECT_TRUE(window->snapshot().frames.empty());
    // The next shrink uses it.
    change(Layout::Shrink);
    settle();
    auto w = window_state();
    EXPECT_EQ(frame(), bar_rect(w.bar->edge, kLeftWork, 4u, w.bar->along));
}

// ---------------------------------------------------------------- answers

TEST_F(Layouts, AnswersKeepTheirKeyOrder) {
    LayoutChange c{Layout::Shrink, Layout::Dock, Edge::Left, 7, true, std::make_pair(44.0, 193.0)};
    // The text is compared as a whole, because comparing parsed objects would not notice a change
    // in key order.
    EXPECT_EQ(write_layout_change(c),
              R"({"layout":"shrink","prevLayout":"dock","barEdge":"left","animGen":7,"deferred":true,"size":[44.0,193.0]})");
    // JSON has no infinity, so that number is written as null while its neighbour stays 60.0. A
    // missing edge or generation is also written as null, but a false deferred flag leaves its key
    // out.
    c.size = std::make_pair(std::numeric_limits<double>::infinity(), 60.0);
    c.deferred = false;
    c.anim_gen.reset();
    c.bar_edge.reset();
    EXPECT_EQ(write_layout_change(c),
              R"({"layout":"shrink","prevLayout":"dock","barEdge":null,"animGen":null,"size":[null,60.0]})");

    // The bar spot is set while the layout is float, so the answer shows that the edge is reported
    // from the stored spot whatever the layout.
    edit([](WindowState& w) {
        w.bar = BarSpot{Edge::Top, 0.5, kLeft};
        w.shortcut = "Control+Shift+H";
    });
    EXPECT_EQ(write_native_state(snapshot_native_state(*state)),
              R"({"layout":"float","prevLayout":"float","reduceTransparency":false,"increaseContrast":false,)"
              R"("reduceMotion":false,"vibrancyActive":false,"shortcut":"Control+Shift+H","shortcutError":null,)"
              R"("barEdge":"top"})");

    // The commands run in the default float layout. A press or a restore there is answered
    // normally, with false or the current layout, and is not an error. A negative or missing
    // generation is refused.
    struct Call {
        const char* name;
        const char* args;
        const char* answer;  // empty: refused as an argument error
    } calls[] = {
        {"anim_ready", R"({"gen":12})", R"({"ok":true})"},
        {"anim_ready", R"({"gen":-1})", ""},
        {"anim_ready", R"({})", ""},
        {"bar_press", "{}", R"({"ok":false})"},
        {"restore_from_shrink", "{}", R"({"layout":"float"})"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.name) + c.args);
        // A fresh responder for each call, so an answer cannot be mistaken for that of the call
        // before.
        auto responder = std::make_shared<RecordingResponder>();
        platform::CommandCall call{c.name, c.args, "main", responder};
        app->run_on_main([&] {
            if (call.name == "anim_ready") anim_ready(*app, *state, call);
            if (call.name == "bar_press") bar_press(*app, *state, call);
            if (call.name == "restore_from_shrink") restore_from_shrink(*app, *state, call);
        });
        auto answer = responder->wait();
        ASSERT_TRUE(answer);
        // Tests the first character of the expected text: an empty string starts with its
        // terminator, which means the call must be rejected. The wording of a rejection is not
        // checked.
        EXPECT_EQ(answer->resolved, *c.answer != 0);
        if (*c.answer) {
            EXPECT_EQ(answer->text, c.answer);
        }
    }
}

}  // namespace
}  // namespace zelk::testing
