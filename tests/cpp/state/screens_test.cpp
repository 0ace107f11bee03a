/*
 * Checks how a window rectangle or a saved screen is matched to the screens present, and how the
 * list of screens is cached. The two matching functions work on plain values, while the cache test
 * swaps the monitors of a fake application and passes the time in, so it needs no waiting.
 */
#include "state/screens.hpp"

#include "platform/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelk {
namespace {

using platform::Monitor;

ScreenRef screen(const char* name, Rect work) {
    ScreenRef s;
    s.name = name;
    s.work = work;
    return s;
}

// Screen names of real length, past a string's own small buffer.
const char* const kL = "Écran gauche — Dell U2720Q";
const char* const kR = "Écran droit — LG 27UL850";
const char* const kF = "Écran intégré (eDP-1)";
// The screens meet at x = 1000, and that column belongs to the right one.
const std::vector<ScreenRef> kSideBySide = {screen(kL, {0, 0, 1000, 800}), screen(kR, {1000, 0, 1000, 800})};

TEST(Screens, PickScreen) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ScreenRef fallback = screen(kF, {0, 0, 1, 1});
    struct Case {
        const char* what;
        Rect rect;
        const char* expected;
    };
    // The centre decides first: {800,100,400,300} has it at x = 1000, so the right screen wins.
    // Otherwise the larger overlap counts. {900,700,200,200} has its centre at y = 800, just below
    // both, and covers 100 by 100 of each; {850,790,200,200} covers 150 by 10 on the left against
    // 50 by 10 on the right. With a NaN x the two tie, provided the height overlaps: y = 790
    // leaves 10 points, y = 900 none.
    const Case cases[] = {
        {"centre inside the left screen", {100, 100, 400, 300}, kL},
        {"centre on the boundary belongs to the right screen", {800, 100, 400, 300}, kR},
        {"centre off every screen, equal overlaps: the later one", {900, 700, 200, 200}, kR},
        {"centre off every screen, more on the left", {850, 790, 200, 200}, kL},
        {"entirely outside", {5000, 5000, 100, 100}, kF},
        {"a coordinate that is not a number takes the screen's", {nan, 900, 100, 100}, kF},
        {"not a number but overlapping", {nan, 790, 100, 100}, kR},
    };
    for (const auto& c : cases) {
        auto picked = pick_screen(c.rect, kSideBySide, fallback);
        ASSERT_TRUE(picked) << c.what;
        EXPECT_EQ(picked->name, std::optional<std::string>(c.expected)) << c.what;
    }
    EXPECT_FALSE(pick_screen({5000, 5000, 10, 10}, kSideBySide, std::nullopt));
    // An empty list goes straight to the fallback, even for a rectangle at the origin.
    EXPECT_EQ(pick_screen({0, 0, 10, 10}, {}, fallback), fallback);
}

TEST(Screens, FindSavedScreen) {
    // By name first, wherever it is now.
    EXPECT_EQ(find_saved_screen(screen(kR, {5, 5, 5, 5}), kSideBySide), kSideBySide[1]);
    // Else by a work area equal within less than half a point.
    EXPECT_EQ(find_saved_screen(screen("gone", {1000.4, -0.4, 999.6, 800.4}), kSideBySide), kSideBySide[1]);
    // 1000.5 is exactly half a point off, which is already too far, while the differences of 0.4
    // above still match.
    EXPECT_FALSE(find_saved_screen(screen("gone", {1000.5, 0, 1000, 800}), kSideBySide));
    // Without a name, the work area is all there is to match.
    ScreenRef unnamed;
    unnamed.work = {0, 0, 1000, 800};
    EXPECT_EQ(find_saved_screen(unnamed, kSideBySide), kSideBySide[0]);
    EXPECT_FALSE(find_saved_screen(screen("gone", {1000.6, 0, 1000, 800}), kSideBySide));
}

TEST(Screens, CurrentScreensAreCachedForOneAndAHalfSeconds) {
    platform::fake::FakeApplication app;
    app.manage(std::make_shared<AppState>());
    app.set_monitors({Monitor{"Portable — écran intégré", {}, {0, 0, 800, 600}, 1, false},
                     Monitor{"Salle paroissiale (HDMI-A-1)", {}, {800, 0, 800, 600}, 1, true}});
    auto t0 = std::chrono::steady_clock::now();
    Screens first = current_screens_at(app, t0);
    ASSERT_EQ(first.list.size(), 2u);
    ASSERT_TRUE(first.main);
    EXPECT_EQ(first.main->name, std::optional<std::string>("Salle paroissiale (HDMI-A-1)"));  // the primary one

    // Unplugged: the old list is still served until it is 1.5 s old.
    app.set_monitors({Monitor{"", {}, {0, 0, 1024, 768}, 1, false}});
    EXPECT_EQ(current_screens_at(app, t0 + std::chrono::milliseconds(1499)).list.size(), 2u);
    Screens later = current_screens_at(app, t0 + std::chrono::milliseconds(1500));
    ASSERT_EQ(later.list.size(), 1u);
    EXPECT_FALSE(later.list[0].name);  // an empty monitor name is no name
    EXPECT_EQ(later.main, later.list[0]);  // no primary: the first

    app.set_monitors({});
    // The list was refreshed at 1500 ms and would be served until 3000 ms; without this call the
    // lookup at 1600 ms would still return the old screen.
    invalidate_screens(app);
    Screens none = current_screens_at(app, t0 + std::chrono::milliseconds(1600));
    EXPECT_TRUE(none.list.empty());
    EXPECT_FALSE(none.main);
}

}  // namespace
}  // namespace zelk
