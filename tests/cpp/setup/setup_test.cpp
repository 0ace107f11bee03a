/*
 * Runs the application's set-up against a fake platform and checks what it leaves behind: the
 * window's place and style, the shortcut, the store folder, the theme and the saved state file.
 * Most tests follow one path: write a state file, create the main window, run set-up, then compare
 * the shared window state with the window's snapshot. The file and the window have to exist before
 * set-up runs, because that is when they are read and placed. Later tests drive shortcut presses,
 * layout switches and saves on top of a finished set-up, while the last one builds the state by
 * hand to do without the worker.
 */
#include "fixture.hpp"

#include "lib/run_events.hpp"
#include "lib/store_setup.hpp"
#include "state/state_saver.hpp"
#include "state/window_ops.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <thread>

namespace zelk::testing {
namespace {

using platform::HotKey;
using platform::Monitor;
using platform::WindowLevel;

// The work area starts 25 below the top of the screen, which shifts the expected frames. The
// default frame has x = (1920 - 1040) / 2 = 440 and y = 25 + (1055 - 680) / 2 = 212.5.
const Monitor kMain{"Fake-1", {0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1, true};
// The default frame on kMain's work area: 1040 by 680, centred.
const Rect kDefault{440, 212.5, 1040, 680};

// One start of the program: what it finds and where the window must end up. The two frames differ
// when docked, since the window then sits at the edge while the state still remembers the floating
// frame to return to.
struct PlacementCase {
    const char* name;
    // Empty leaves the screens the fake application starts with; the expected values then assume
    // one named Fake-1 with the work area of kMain.
    std::vector<Monitor> monitors;
    std::string file;  // empty: no file
    Layout layout;
    Layout prev_layout;
    Rect float_frame;   // stored in the window state
    Rect window_frame;  // given to the window
    WindowLevel level;
    std::optional<std::string> float_screen;
};

// The saved form of a screen: its name and the work area it had at the time. Cases that change
// either one show how a saved screen is found again.
const std::string kScreen1 = R"({"name":"Fake-1","work":{"x":0,"y":25,"w":1920,"h":1055}})";

// The extra text is spliced in right after the frame, so it must begin with a comma, as in
// ,"floatScreen":{...}.
std::string float_file(const std::string& frame, const std::string& extra = "") {
    return R"({"layout":"float","prevLayout":"float","floatFrame":)" + frame + extra + "}";
}

class Placement : public SetupFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(Placement, OpensWhereItBelongs) {
    const PlacementCase& c = GetParam();
    if (!c.monitors.empty()) app->set_monitors(c.monitors);
    // The state file must be in place before run_setup, which reads it.
    if (!c.file.empty()) write_state_file(c.file);
    auto window = make_main();
    run_setup();

    WindowState w = window_state();
    EXPECT_EQ(w.layout, c.layout);
    EXPECT_EQ(w.prev_layout, c.prev_layout);
    ASSERT_TRUE(w.float_frame);
    EXPECT_EQ(*w.float_frame, c.float_frame);
    // The remembered float size must match the frame after correction, not the one in the file.
    // For a saved height of 420 both hold 480.
    ASSERT_TRUE(w.last_float_size);
    EXPECT_EQ(w.last_float_size->first, c.float_frame.w);
    EXPECT_EQ(w.last_float_size->second, c.float_frame.h);
    ASSERT_TRUE(w.float_screen);
    EXPECT_EQ(w.float_screen->name, c.float_screen);

    auto snap = window->snapshot();
    EXPECT_EQ(snap.frame, c.window_frame);
    EXPECT_EQ(snap.level, c.level);
    EXPECT_TRUE(snap.visible);
    EXPECT_TRUE(snap.focused);
    EXPECT_TRUE(snap.resizable);
    // The smallest size is the same for float and dock, so it needs no field in the case.
    EXPECT_EQ(snap.min_w, 460);
    EXPECT_EQ(snap.min_h, 480);
    EXPECT_EQ(app->violations(), 0);
}

// Docked, the panel keeps a gap of 16 to the work area: x = 1920 - 16 - 460 = 1444, y = 25 + 16 =
// 41, height = 1055 - 2 * 16 = 1023.
const Rect kDockRight{1920 - 16 - 460, 41, 460, 1023};
// Without a saved spot the side follows the float frame's centre. A frame at x 100 and 800 wide
// has its centre at 500, left of the screen's middle at 960, so it docks left. The default frame's
// centre is 440 + 520 = 960, exactly the middle, and that tie docks right.
const Rect kDockLeft{16, 41, 460, 1023};

// A frame moves with its screen: the saved work area began at (0, 25) and now begins at (200, 75),
// so (100, 100) becomes (300, 150). A frame at y 800 has only 280 left above the bottom edge at
// 1080, so it is cut to the minimum height of 480 and moved up to y 600. A frame at x 1801 would
// show just 1920 - 1801 = 119 across and gives way to the default. A broken file or an unknown key
// discards all saved values, even the valid ones.
INSTANTIATE_TEST_SUITE_P(
    Setup, Placement,
    ::testing::Values(
        PlacementCase{"NoStateFile", {}, "", Layout::Float, Layout::Float, kDefault, kDefault,
                      WindowLevel::Normal, "Fake-1"},
        PlacementCase{"FrameOffEveryScreen", {}, float_file(R"({"x":5000,"y":5000,"w":800,"h":600})"),
                      Layout::Float, Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"ScreenMoved",
                      {Monitor{"Fake-1", {200, 50, 1920, 1080}, {200, 75, 1920, 1055}, 1, true}},
                      float_file(R"({"x":100,"y":100,"w":800,"h":600})", ",\"floatScreen\":" + kScreen1),
                      Layout::Float, Layout::Float, Rect{300, 150, 800, 600}, Rect{300, 150, 800, 600},
                      WindowLevel::Normal, "Fake-1"},
        PlacementCase{"ScreenMovedFoundByWorkArea",
                      {Monitor{"Renamed", {0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1, true}},
                      float_file(R"({"x":100,"y":100,"w":800,"h":600})", ",\"floatScreen\":" + kScreen1),
                      Layout::Float, Layout::Float, Rect{100, 100, 800, 600}, Rect{100, 100, 800, 600},
                      WindowLevel::Normal, "Renamed"},
        PlacementCase{"FrameTooSmall", {}, float_file(R"({"x":100,"y":100,"w":300,"h":300})"), Layout::Float,
                      Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"FrameShorterThanMinimumGrows", {}, float_file(R"({"x":100,"y":100,"w":800,"h":420})"),
                      Layout::Float, Layout::Float, Rect{100, 100, 800, 480}, Rect{100, 100, 800, 480},
                      WindowLevel::Normal, "Fake-1"},
        PlacementCase{"FrameBelowWorkAreaMovesUp", {}, float_file(R"({"x":100,"y":800,"w":800,"h":600})"),
                      Layout::Float, Layout::Float, Rect{100, 600, 800, 480}, Rect{100, 600, 800, 480},
                      WindowLevel::Normal, "Fake-1"},
        PlacementCase{"TopBandAboveWorkArea", {}, float_file(R"({"x":100,"y":0,"w":800,"h":600})"),
                      Layout::Float, Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"TooLittleShownAcross", {}, float_file(R"({"x":1801,"y":100,"w":800,"h":600})"),
                      Layout::Float, Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"SecondScreen",
                      {kMain, Monitor{"Fake-2", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1, false}},
                      float_file(R"({"x":2000,"y":100,"w":800,"h":600})"), Layout::Float, Layout::Float,
                      Rect{2000, 100, 800, 600}, Rect{2000, 100, 800, 600}, WindowLevel::Normal, "Fake-2"},
        PlacementCase{"SavedShrinkOpensFloat", {},
                      R"({"layout":"shrink","prevLayout":"dock"})", Layout::Float, Layout::Float, kDefault,
                      kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"DockedOnSavedSide", {},
                      R"({"layout":"dock","prevLayout":"float","dock":{"side":"left","screen":)" + kScreen1 + "}}",
                      Layout::Dock, Layout::Float, kDefault, kDockLeft, WindowLevel::Floating, "Fake-1"},
        PlacementCase{"DockedWithoutSpotTakesFrameSide", {}, R"({"layout":"dock","prevLayout":"float"})",
                      Layout::Dock, Layout::Float, kDefault, kDockRight, WindowLevel::Floating, "Fake-1"},
        PlacementCase{"DockedLeftOfCentreWithoutSpot", {},
                      R"({"layout":"dock","prevLayout":"float","floatFrame":{"x":100,"y":100,"w":800,"h":600}})",
                      Layout::Dock, Layout::Float, Rect{100, 100, 800, 600}, kDockLeft, WindowLevel::Floating,
                      "Fake-1"},
        PlacementCase{"DockScreenGoneUsesMainScreen", {},
                      R"({"layout":"dock","prevLayout":"float","dock":{"side":"left","screen":{"name":"Gone","work":{"x":5000,"y":0,"w":1000,"h":800}}}})",
                      Layout::Dock, Layout::Float, kDefault, kDockLeft, WindowLevel::Floating, "Fake-1"},
        PlacementCase{"UnknownKeyGivesDefaults", {},
                      R"({"layout":"dock","prevLayout":"float","floatFrame":{"x":100,"y":100,"w":800,"h":600},"extra":1})",
                      Layout::Float, Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"},
        PlacementCase{"BrokenFileGivesDefaults", {}, R"({"layout":"dock","prevLayout":)", Layout::Float,
                      Layout::Float, kDefault, kDefault, WindowLevel::Normal, "Fake-1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupFixture, DefaultFrameOnSmallWorkAreas) {
    struct Case {
        Rect work;
        Rect frame;
    };
    // First row: 800 - 32 = 768 wide, while 500 - 32 = 468 is raised to 480, leaving (500 - 480) /
    // 2 = 10 above. In the second row the work area wins over the minimum, so the frame fills it.
    // Third row: x = 10 + (3000 - 1040) / 2 = 990 and y = 20 + (2000 - 680) / 2 = 680.
    const Case cases[] = {
        {{0, 0, 800, 500}, {16, 10, 768, 480}},    // 32 smaller each way, kept at 460 by 480
        {{0, 0, 400, 400}, {0, 0, 400, 400}},      // never larger than the work area
        {{10, 20, 3000, 2000}, {990, 680, 1040, 680}},  // never larger than 1040 by 680
    };
    for (const auto& c : cases) {
        // Each case gets a new application, so no window or state from the case before takes part.
        // The data folder has to be named again for it.
        app = std::make_unique<platform::fake::FakeApplication>();
        app->set_app_data_dir(data_dir);
        app->set_monitors({Monitor{"M", c.work, c.work, 1, true}});
        make_main();
        run_setup();
        EXPECT_EQ(*window_state().float_frame, c.frame);
    }
}

// The shortcut at start: kept, replaced by the default, refused by the rules
// or taken by another program.
struct ShortcutCase {
    const char* name;
    // A missing key and an empty string are separate inputs, though both end in the default
    // shortcut.
    std::optional<std::string> saved;  // none: no "shortcut" key
    // The text left in the window state. A refused or taken shortcut stays here beside its error
    // instead of being replaced.
    std::string stored;
    std::optional<std::string> error;
    // None means that nothing at all may be registered, not even the default.
    std::optional<HotKey> registered;
    std::optional<HotKey> held_elsewhere;
};

class Shortcut : public SetupFixture, public ::testing::WithParamInterface<ShortcutCase> {};

TEST_P(Shortcut, IsCheckedAndRegistered) {
    const ShortcutCase& c = GetParam();
    // The closing brace is left off until the shortcut has been added.
    std::string file = R"({"layout":"float","prevLayout":"float")";
    // dump() quotes and escapes the text, which the blank case needs because it contains a tab.
    if (c.saved) file += ",\"shortcut\":" + nlohmann::json(*c.saved).dump();
    write_state_file(file + "}");
    // The key must be held before set-up runs, since the attempt to register it happens there.
    if (c.held_elsewhere) app->fake_hotkeys().hold_elsewhere(*c.held_elsewhere);
    make_main();
    run_setup();
    WindowState w = window_state();
    EXPECT_EQ(w.shortcut, c.stored);
    EXPECT_EQ(w.shortcut_error, c.error);
    auto registered = app->fake_hotkeys().registered();
    if (c.registered) {
        ASSERT_EQ(registered.size(), 1u);
        EXPECT_EQ(registered[0], *c.registered);
    } else {
        EXPECT_TRUE(registered.empty());
    }
    // The page learns the error through the native state.
    NativeState native = snapshot_native_state(*state());
    EXPECT_EQ(native.shortcut_error, c.error);
}

// As the matching texts show, the first three flags stand for Control, Alt and Shift, in that
// order.
const HotKey kCtrlShiftH{"H", true, false, true, false};
const HotKey kCtrlAltJ{"J", true, true, false, false};

// Unusable text (empty, blank or too long) is replaced by the default without an error. The long
// case has 12 + 53 = 65 characters. Text that names a key but breaks a rule is kept and reported
// as "invalid" or "reserved", with nothing registered. A key held elsewhere gives "taken", and
// this holds for the default too, so there is no second fallback.
INSTANTIATE_TEST_SUITE_P(
    Setup, Shortcut,
    ::testing::Values(
        ShortcutCase{"Missing", std::nullopt, "Control+Shift+H", std::nullopt, kCtrlShiftH, std::nullopt},
        ShortcutCase{"Kept", "Control+Alt+J", "Control+Alt+J", std::nullopt, kCtrlAltJ, std::nullopt},
        ShortcutCase{"Empty", "", "Control+Shift+H", std::nullopt, kCtrlShiftH, std::nullopt},
        ShortcutCase{"Blank", " \t ", "Control+Shift+H", std::nullopt, kCtrlShiftH, std::nullopt},
        ShortcutCase{"OverLong", "Control+Alt+" + std::string(53, 'K'), "Control+Shift+H", std::nullopt,
                     kCtrlShiftH, std::nullopt},
        ShortcutCase{"RefusedInvalid", "Shift+K", "Shift+K", "invalid", std::nullopt, std::nullopt},
        ShortcutCase{"RefusedReserved", "Control+Q", "Control+Q", "reserved", std::nullopt, std::nullopt},
        ShortcutCase{"HeldElsewhere", "Control+Alt+J", "Control+Alt+J", "taken", std::nullopt, kCtrlAltJ},
        ShortcutCase{"DefaultHeldElsewhere", std::nullopt, "Control+Shift+H", "taken", std::nullopt,
                     kCtrlShiftH}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupFixture, StoreThatCannotBeSetUpIsReportedAndTheProgramGoesOn) {
    // The root's parent is a plain file, so the folder cannot be made.
    write_text(temp / "blocker", "x");
    // This replaces the root chosen by SetUp, so it has to come before run_setup.
    fs::path root = temp / "blocker" / "Inbox";
    ::setenv("AGENT_INBOX_DATA_ROOT", root.c_str(), 1);
    auto window = make_main();
    ::testing::internal::CaptureStderr();
    run_setup();
    // The whole text is compared, so any further line on stderr during set-up would fail the test
    // as well.
    std::string err = ::testing::internal::GetCapturedStderr();
    // A plain file where a folder belongs is a permissions failure.
    EXPECT_EQ(err, "ZELK Inbox: could not set up the Inbox folder: permissions\n");
    // The window works and the store keeps its root.
    EXPECT_TRUE(window->snapshot().visible);
    // The failed root is still the installed one; set-up does not switch to another folder.
    EXPECT_EQ(store_setup::installed_store_root(*app), root);
    EXPECT_EQ(window_state().shortcut_error, std::nullopt);
}

TEST_F(SetupFixture, StoreRootIsCreatedPrivateWithoutAWord) {
    make_main();
    ::testing::internal::CaptureStderr();
    run_setup();
    // Success must be silent; the failure test above expects exactly one line here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    struct stat st {};
    ASSERT_EQ(::stat(store_root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits that st_mode also holds. The comparison is exact, so any
    // access for group or others fails.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(store_setup::installed_store_root(*app), store_root);
}

// No window is created here. The state, the shortcut and the store must still be set up, while the
// float frame stays empty because there is nothing to place.
TEST_F(SetupFixture, WithoutMainWindowTheRestStillRuns) {
    write_state_file(R"({"layout":"shrink","prevLayout":"float","shortcut":"Control+Alt+J"})");
    run_setup();
    ASSERT_TRUE(state());
    WindowState w = window_state();
    // The saved shrink layout is turned into float even without a window, so that step does not
    // depend on placement.
    EXPECT_EQ(w.layout, Layout::Float);
    EXPECT_FALSE(w.float_frame);
    EXPECT_EQ(app->fake_hotkeys().registered(), std::vector<HotKey>{kCtrlAltJ});
    EXPECT_EQ(store_setup::installed_store_root(*app), store_root);
}

TEST_F(SetupFixture, WithoutDataFolderNothingIsReadOrWritten) {
    write_state_file(R"({"layout":"dock","prevLayout":"float"})");
    // The file written above stays on disk but can no longer be found, so the saved dock layout
    // must not show up.
    app->set_app_data_dir(std::nullopt);
    make_main();
    run_setup();
    EXPECT_EQ(window_state().layout, Layout::Float);
    // The test's own file is removed first; otherwise the check after the exit event could not
    // tell a new write from the old file.
    fs::remove(data_dir / "window-state.json");
    on_run_event(*app, platform::RunEventKind::Exit);
    EXPECT_FALSE(fs::exists(data_dir / "window-state.json"));
}

TEST_F(SetupFixture, ThemeAndGlassFollowTheSavedAppearance) {
    write_state_file(R"({"layout":"float","prevLayout":"float","appearance":"dark"})");
    auto window = make_main();
    run_setup();
    auto snap = window->snapshot();
    EXPECT_EQ(snap.theme, platform::Theme::Dark);
    EXPECT_TRUE(snap.glass);
    EXPECT_TRUE(window_state().vibrancy_active);

    // Reduce transparency turns the glass off and tells the page.
    app->clear_events();
    // The flags are in the order of the payload below: reduce transparency, increase contrast,
    // reduce motion.
    app->set_accessibility({true, false, false});
    app->run_on_main([this] { on_display_options_changed(*app); });
    EXPECT_FALSE(window->snapshot().glass);
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "appearance-changed");
    EXPECT_EQ(events[0].payload_json,
              R"({"reduceTransparency":true,"increaseContrast":false,"reduceMotion":false,"vibrancyActive":false})");
}

// Quitting writes the file (mode 0600) that the next start restores.
TEST_F(SetupFixture, ExitWriteIsRestoredAtNextStart) {
    write_state_file(R"({"layout":"float","prevLayout":"float","floatFrame":{"x":100,"y":100,"w":800,"h":600},"shortcut":"Control+Alt+J","appearance":"light"})");
    make_main();
    run_setup();
    // The exit event follows with no drain in between, so the written file must already hold the
    // dock layout without help from a later save.
    app->run_on_main([this] { switch_layout(*app, *state(), Layout::Dock, SideChoice::Left, true); });
    app->run_on_main([this] { on_run_event(*app, platform::RunEventKind::Exit); });

    struct stat st {};
    ASSERT_EQ(::stat((data_dir / "window-state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A file with another ending, such as a temporary one left over from writing, would fail here.
    for (const auto& entry : fs::directory_iterator(data_dir))
        EXPECT_EQ(entry.path().extension(), ".json") << entry.path();

    // A second application on the same data folder stands for the next start. Whatever it knows of
    // the first run has to come from the file.
    app = std::make_unique<platform::fake::FakeApplication>();
    app->set_app_data_dir(data_dir);
    auto window = make_main();
    run_setup();
    WindowState w = window_state();
    EXPECT_EQ(w.layout, Layout::Dock);
    EXPECT_EQ(w.prev_layout, Layout::Float);
    EXPECT_EQ(w.appearance, Appearance::Light);
    EXPECT_EQ(w.shortcut, "Control+Alt+J");
    // Docking must not overwrite the floating frame, or the panel could not go back to where it
    // was.
    EXPECT_EQ(*w.float_frame, (Rect{100, 100, 800, 600}));
    ASSERT_TRUE(w.dock);
    EXPECT_EQ(w.dock->side, Side::Left);
    EXPECT_EQ(window->snapshot().frame, kDockLeft);
    EXPECT_EQ(window->snapshot().theme, platform::Theme::Light);
}

// A save request reaches the file through the state saver thread.
TEST_F(SetupFixture, SaveRequestWritesTheFile) {
    make_main();
    run_setup();
    fs::path file = data_dir / "window-state.json";
    // Set-up alone must not write the file. Without this check, its appearance later would prove
    // nothing about the save request.
    ASSERT_FALSE(fs::exists(file));
    {
        auto s = state();
        // The inner block releases the mutex before the request is sent, so the worker is not held
        // up when it needs the window state.
        std::lock_guard lock(s->window_mutex);
        s->window.appearance = Appearance::Dark;
    }
    ASSERT_TRUE(send_to_state_worker(*app, SaverMessage{SaverMessage::Kind::Save}));
    // Wait (bounded) for the worker's write.
    for (int i = 0; i < 500 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(file));
    // The space after the colon is part of the match, so a change in the spacing of the output
    // breaks this check.
    EXPECT_NE(read_text(file).find("\"appearance\": \"dark\""), std::string::npos);
}

}  // namespace
}  // namespace zelk::testing

namespace zelk::testing {
namespace {

// The global shortcut shows a panel that is away and hands the page the
// clipboard; pressed while the panel is in front it hides it quietly.
TEST_F(SetupFixture, GlobalShortcutTogglesThePanel) {
    auto window = make_main();
    run_setup();
    // The text is set before the presses, so the later payload can be compared word for word.
    app->fake_clipboard().set(platform::ClipboardText{platform::ClipboardText::Status::Text, "SELECT 1", {}, false});

    app->clear_events();
    // Set-up leaves the panel visible and focused, so the first press takes the hiding branch.
    app->run_on_main([this] { on_global_shortcut(*app, HotKey{"H", true, false, true, false}); });
    EXPECT_FALSE(window->snapshot().visible);
    EXPECT_TRUE(app->events().empty());  // silent: no "panel-closed"

    // The same key now finds the panel hidden, so it must show it, give it focus and send the
    // clipboard text to the page.
    app->run_on_main([this] { on_global_shortcut(*app, HotKey{"H", true, false, true, false}); });
    EXPECT_TRUE(window->snapshot().visible);
    EXPECT_TRUE(window->snapshot().focused);
    // The clipboard is read off the main thread; its event follows.
    for (int i = 0; i < 500 && app->events().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto events = app->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "shortcut-show");
    EXPECT_EQ(events[0].payload_json, R"({"clip":{"ok":true,"text":"SELECT 1"}})");

    // A shrunk panel in front comes out of the bar.
    {
        auto s = state();
        std::lock_guard lock(s->window_mutex);
        // The layout under the bar is recorded as the previous one, and the press must return to
        // it. Dock is used because a plain fall back to float would then be noticed.
        s->window.prev_layout = Layout::Dock;
        s->window.layout = Layout::Shrink;
    }
    app->run_on_main([this] { on_global_shortcut(*app, HotKey{"H", true, false, true, false}); });
    EXPECT_TRUE(window->snapshot().visible);
    EXPECT_EQ(window_state().layout, Layout::Dock);
}

}  // namespace
}  // namespace zelk::testing

namespace zelk::testing {
namespace {

TEST_F(SetupFixture, LayoutSwitchAppliesSizeLimitsAndPanelStyle) {
    auto window = make_main();
    run_setup();
    // Applied at once: a motion would set the limits of float and dock only
    // at its end.
    {
        // Setting the flag in the state is enough for this test; the fake's accessibility options
        // are not touched.
        std::lock_guard lock(state()->window_mutex);
        state()->window.flags.reduce_motion = true;
    }
    struct Step {
        Layout layout;
        bool resizable;
        double min_w, min_h;
        WindowLevel level;
    };
    // The order matters: set-up ends in float, shrink then lifts the limits, and dock and float
    // must each show them in force again. The minimum is 0 in shrink because the bar may be
    // smaller than 460 by 480.
    const Step steps[] = {
        {Layout::Shrink, false, 0, 0, WindowLevel::Floating},
        {Layout::Dock, true, 460, 480, WindowLevel::Floating},
        {Layout::Float, true, 460, 480, WindowLevel::Normal},
    };
    for (const auto& s : steps) {
        app->run_on_main([&] { switch_layout(*app, *state(), s.layout, SideChoice::Auto, false); });
        // Work still queued on the main loop has to run before the snapshot is taken.
        app->drain();
        auto snap = window->snapshot();
        EXPECT_EQ(snap.resizable, s.resizable) << layout_name(s.layout);
        EXPECT_EQ(snap.min_w, s.min_w) << layout_name(s.layout);
        EXPECT_EQ(snap.min_h, s.min_h) << layout_name(s.layout);
        EXPECT_EQ(snap.level, s.level) << layout_name(s.layout);
    }
    EXPECT_EQ(app->violations(), 0);
}

// Without a state worker a save still lands, through a main-loop timer:
// two requests 300 ms apart write once, 600 ms after the second.
TEST_F(SetupFixture, SaveWithoutWorkerFallsBackToADelayedWrite) {
    // The state is built by hand and run_setup is never called, so no worker is there to take the
    // message and the send below returns false.
    auto s = std::make_shared<AppState>();
    s->data_dir = data_dir;
    s->window.layout = Layout::Dock;
    app->manage(s);
    platform::fake::FakeClock clock;
    app->use_clock(clock);
    EXPECT_FALSE(send_to_state_worker(*app, SaverMessage{}));
    fs::path file = data_dir / "window-state.json";
    // Moves the fake time and then lets the main loop run what has come due. Both steps are needed
    // for a timer to take effect, and no real time passes.
    auto pass = [&](std::chrono::milliseconds d) {
        clock.advance(d);
        app->drain();
    };
    // With this request at 0 ms and the next at 300 ms, the file is due at 900 ms. At 600 ms the
    // first timer's time has come and there must be no file, nor at 899 ms; the last step of 1 ms
    // brings it.
    schedule_save(*app);
    pass(std::chrono::milliseconds(300));
    schedule_save(*app);
    {
        std::lock_guard lock(s->window_mutex);
        // Each request raises the number by one, even while an earlier one is still waiting.
        EXPECT_EQ(s->window.save_seq, 2u);
    }
    pass(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(file));
    pass(std::chrono::milliseconds(299));
    EXPECT_FALSE(fs::exists(file));
    pass(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_NE(read_text(file).find("\"layout\": \"dock\""), std::string::npos);
    // The first request's timer wrote nothing of its own.
    fs::remove(file);
    // With the file removed, a second write in the next two seconds would bring it back and be
    // seen.
    pass(std::chrono::seconds(2));
    EXPECT_FALSE(fs::exists(file));
    // The fake clock is local to this test while the application lives on until TearDown, so it
    // must stop using that clock first.
    app->use_clock(platform::real_clock());
}

}  // namespace
}  // namespace zelk::testing
