/*
 * Pins down the window geometry with tables of worked cases: floating frames, docks, edge bars,
 * and the way from a bar back to a dock or a floating window. Most tests run a table through one
 * function and name the failing row in the message. The numbers depend on each other across tests,
 * since bar sizes feed bar positions, which along_fraction must read back. Rows with NaN,
 * infinity, ties and tiny work areas fix the fallbacks, so changing a margin or minimum means
 * recalculating several tables.
 */
#include "state/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelk {
namespace {

// Inputs that are not finite; the rows using them expect a usable fallback, not a result that
// carries them on.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Starts at y 25, so a calculation that forgets the work area's own origin gives a wrong y.
const Rect kWide{0, 25, 1440, 875};

// Allows for rounding in the last digits, but a NaN in the result fails. EXPECT lets all four
// values be reported at once.
void expect_rect(const Rect& got, const Rect& want, const char* what) {
    EXPECT_DOUBLE_EQ(got.x, want.x) << what;
    EXPECT_DOUBLE_EQ(got.y, want.y) << what;
    EXPECT_DOUBLE_EQ(got.w, want.w) << what;
    EXPECT_DOUBLE_EQ(got.h, want.h) << what;
}

// The usual size is 1040 by 680, less where the area minus 16 on each side is smaller. On kWide it
// centres at x (1440 - 1040) / 2 = 200 and y 25 + (875 - 680) / 2 = 122.5. The second row centres
// on (500, 350), which gives (-20, 10), and the margin pushes that to (16, 41). In the 480-wide
// area 480 - 32 = 448 is under the minimum of 460, so the margin gives way.
TEST(Geometry, StandardFloatFrame) {
    struct Case {
        const char* what;
        Rect reference, work, want;
    } cases[] = {
        {"large screen, centred on the work area", {0, 0, 0, 0}, kWide, {200, 122.5, 1040, 680}},
        {"kept centred on the reference", {300, 200, 400, 300}, kWide, {-20 + 36, 25 + 16, 1040, 680}},
        {"narrow work area: 460 wide, bounds are the whole area", {}, {0, 0, 480, 900}, {10, 110, 460, 680}},
        {"smaller than the minimum: the work area itself", {}, {5, 5, 300, 300}, {5, 5, 300, 300}},
        {"NaN reference centres on the work area", {kNaN, 10, 500, 500}, kWide, {200, 122.5, 1040, 680}},
        {"zero-width reference centres on the work area", {900, 500, 0, 400}, kWide, {200, 122.5, 1040, 680}},
        {"infinite height reference centres on the work area", {900, 500, 10, kInf}, kWide, {200, 122.5, 1040, 680}},
        {"pushed inside the margin on the right", {1400, 800, 100, 100}, kWide, {384, 204, 1040, 680}},
        {"medium screen: area less 32", {}, {0, 0, 900, 600}, {16, 16, 868, 568}},
    };
    for (const auto& c : cases) expect_rect(standard_float_frame(c.reference, c.work), c.want, c.what);
}

// Only the size counts, not the position. A difference of 1 still passes and 1.5 does not; the
// last row shows the standard size shrinking with the work area, to 460 by 600 - 32 = 568.
TEST(Geometry, StandardFloatSize) {
    EXPECT_TRUE(is_standard_float_size({5, 5, 1041, 679}, kWide));
    EXPECT_FALSE(is_standard_float_size({5, 5, 1041.5, 680}, kWide));
    EXPECT_TRUE(is_standard_float_size({0, 0, 460, 568}, {0, 0, 480, 600}));
}

// A dock keeps 16 from the work area's edges: height 875 - 32 = 843, and on the right x = 1440 -
// 16 - 460 = 964. A height of 20 - 32 would be negative and becomes 0.
TEST(Geometry, Dock) {
    expect_rect(place_dock(kWide, Side::Left), {16, 41, 460, 843}, "left");
    expect_rect(place_dock(kWide, Side::Right), {964, 41, 460, 843}, "right");
    expect_rect(place_dock({0, 0, 300, 20}, Side::Left), {16, 16, 460, 0}, "tiny: 460 wide, height at least 0");
    // Custom sizes are held between 460 by 480 and the area less its margins, 1408 by 843. A wider
    // dock on the right grows leftwards: 1440 - 16 - 600 = 824. An infinite width falls back to
    // 460 instead of the cap, and a NaN height to the full height.
    struct Case {
        const char* what;
        Side side;
        std::optional<double> w, h;
        Rect want;
    } cases[] = {
        {"no custom size", Side::Right, std::nullopt, std::nullopt, {964, 41, 460, 843}},
        {"custom width on the right", Side::Right, 600.0, std::nullopt, {824, 41, 600, 843}},
        {"custom width capped by the work area", Side::Left, 5000.0, std::nullopt, {16, 41, 1408, 843}},
        {"custom width under the minimum", Side::Left, 100.0, std::nullopt, {16, 41, 460, 843}},
        {"infinite width: 460, no cap", Side::Left, kInf, std::nullopt, {16, 41, 460, 843}},
        {"custom height", Side::Left, std::nullopt, 500.0, {16, 41, 460, 500}},
        {"custom height under the minimum", Side::Left, std::nullopt, 100.0, {16, 41, 460, 480}},
        {"custom height capped", Side::Left, std::nullopt, 5000.0, {16, 41, 460, 843}},
        {"NaN height: full height", Side::Left, std::nullopt, kNaN, {16, 41, 460, 843}},
    };
    for (const auto& c : cases) expect_rect(custom_dock_rect(kWide, c.side, c.w, c.h), c.want, c.what);
}

// No strip and a strip of 0 are different cases: 500 against 154 wide on the bottom edge. Each
// item adds 40 along a horizontal bar, so 8 give 154 + 8 * 40 = 474, and 42 along a vertical one.
// Growth stops at 9 items, which is why 30 gives the same 514 as 9.
TEST(Geometry, BarSizes) {
    struct Case {
        Edge edge;
        StripState strip;
        double w, h;
    } cases[] = {
        {Edge::Top, std::nullopt, 500, 60},   {Edge::Bottom, std::nullopt, 500, 60},
        {Edge::Left, std::nullopt, 44, 156},  {Edge::Right, std::nullopt, 44, 156},
        {Edge::Bottom, 0u, 154, 60},          {Edge::Bottom, 1u, 194, 60},
        {Edge::Bottom, 8u, 474, 60},          {Edge::Bottom, 9u, 514, 60},
        {Edge::Top, 30u, 514, 60},            {Edge::Left, 8u, 44, 445},
        {Edge::Left, 9u, 44, 487},            {Edge::Right, 2u, 44, 193},
    };
    for (const auto& c : cases) {
        auto [w, h] = bar_size(c.edge, c.strip);
        // The 99 is just a label in the message for a case without a strip.
        EXPECT_EQ(w, c.w) << edge_name(c.edge) << " " << c.strip.value_or(99);
        EXPECT_EQ(h, c.h) << edge_name(c.edge) << " " << c.strip.value_or(99);
    }
}

// The bar lies flush against its edge and stays 8 away from the two ends. Along the top x runs
// from 100 + 8 = 108 to 1100 - 8 - 500 = 592, with 350 halfway. Finite positions outside 0 to 1
// clamp to an end, while NaN and both infinities mean the middle.
TEST(Geometry, BarRect) {
    const Rect work{100, 50, 1000, 700};
    struct Case {
        const char* what;
        Edge edge;
        double along;
        Rect want;
    } cases[] = {
        {"top, middle", Edge::Top, 0.5, {350, 50, 500, 60}},
        {"top, start", Edge::Top, 0, {108, 50, 500, 60}},
        {"top, end", Edge::Top, 1, {592, 50, 500, 60}},
        {"below 0 clamps to the start", Edge::Top, -3, {108, 50, 500, 60}},
        {"above 1 clamps to the end", Edge::Top, 7, {592, 50, 500, 60}},
        {"NaN is the middle", Edge::Top, kNaN, {350, 50, 500, 60}},
        {"infinity is the middle", Edge::Top, kInf, {350, 50, 500, 60}},
        {"minus infinity is the middle", Edge::Top, -kInf, {350, 50, 500, 60}},
        {"bottom touches the bottom", Edge::Bottom, 0, {108, 690, 500, 60}},
        {"left", Edge::Left, 0, {100, 58, 44, 156}},
        {"right, end", Edge::Right, 1, {1056, 586, 44, 156}},
    };
    for (const auto& c : cases) expect_rect(bar_rect(c.edge, work, std::nullopt, c.along), c.want, c.what);
    // An edge shorter than the bar and its insets centres the bar.
    expect_rect(bar_rect(Edge::Left, {0, 0, 800, 160}, std::nullopt, 0), {0, 2, 44, 156}, "short edge");
    // A bar of 156 with 8 at both ends needs 172, more than the 160 there are. The range then has
    // no room to move in, and callers must expect a low end that is not below the high one.
    auto [lo, hi] = along_range(Edge::Left, {0, 0, 800, 160}, std::nullopt);
    EXPECT_GE(lo, hi);
}

// along_fraction undoes bar_rect, provided both get the same strip, since the bar's length sets
// its travel. With 3 items the top bar is 274 wide, so 0.5 puts it at x 463 and must read back as
// 0.5.
TEST(Geometry, AlongFraction) {
    const Rect work{100, 50, 1000, 700};
    // A bar's own rectangle reads back as its position.
    for (double a : {0.0, 0.25, 0.5, 1.0})
        for (Edge e : {Edge::Top, Edge::Bottom, Edge::Left, Edge::Right})
            EXPECT_NEAR(along_fraction(e, bar_rect(e, work, 3u, a), work, 3u), a, 1e-12) << edge_name(e) << a;
    EXPECT_EQ(along_fraction(Edge::Top, {-5000, 0, 10, 10}, work, std::nullopt), 0);
    EXPECT_EQ(along_fraction(Edge::Top, {5000, 0, 10, 10}, work, std::nullopt), 1);
    EXPECT_EQ(along_fraction(Edge::Top, {kNaN, 0, 10, 10}, work, std::nullopt), 0.5);
    // On an edge too short for the bar there is no travel to divide by, so the answer is the
    // middle.
    EXPECT_EQ(along_fraction(Edge::Left, {0, 0, 10, 10}, {0, 0, 800, 160}, std::nullopt), 0.5);
}

// A fraction is the gap before the rectangle divided by both gaps: 100 above and 600 below give
// 100 / 700. Negative gaps count as 0, and two zero gaps give 0.5. The expected edge follows the
// fractions, not the raw gaps: the full-width row has no gap at its sides, yet Top wins because
// 100 / 700 is nearer an end than 0.5. On a tie Top comes first, and Bottom goes before Right.
TEST(Geometry, CentreFractionAndShrinkEdge) {
    const Rect work{0, 0, 1000, 1000};
    struct Case {
        const char* what;
        Rect rect;
        double fx, fy;
        Edge shrink;
    } cases[] = {
        {"centred: top wins every tie", {250, 250, 500, 500}, 0.5, 0.5, Edge::Top},
        {"fills the width", {0, 100, 1000, 300}, 0.5, 100.0 / 700, Edge::Top},
        {"near the bottom", {300, 600, 400, 300}, 0.5, 6.0 / 7, Edge::Bottom},
        {"near the left", {50, 350, 300, 300}, 50.0 / 700, 0.5, Edge::Left},
        {"near the right", {690, 350, 300, 300}, 690.0 / 700, 0.5, Edge::Right},
        {"off the work area to the left: gap 0", {-200, 350, 300, 300}, 0, 0.5, Edge::Left},
        {"bottom and right tie: bottom first", {700, 700, 200, 200}, 0.875, 0.875, Edge::Bottom},
        {"NaN: gaps count as 0", {kNaN, 250, 500, 500}, 0.5, 0.5, Edge::Top},
    };
    for (const auto& c : cases) {
        auto [fx, fy] = centre_fraction(c.rect, work);
        EXPECT_NEAR(fx, c.fx, 1e-12) << c.what;
        EXPECT_NEAR(fy, c.fy, 1e-12) << c.what;
        EXPECT_EQ(shrink_edge(c.rect, work), c.shrink) << c.what;
    }
}

// The rectangle's centre decides: {400, 760, 200, 60} has its centre at y 790, 10 from the bottom.
// The row to the right of the screen has its centre 510 past the right edge but 400 from the lines
// of the top and bottom edges, so plain distance to those lines would pick the wrong edge. Corner
// ties go to Top or Bottom.
TEST(Geometry, NearestEdge) {
    const Rect work{0, 0, 1000, 800};
    struct Case {
        const char* what;
        Rect rect;
        Edge want;
    } cases[] = {
        {"near the top", {400, 0, 200, 60}, Edge::Top},
        {"near the bottom", {400, 760, 200, 60}, Edge::Bottom},
        {"near the left", {0, 300, 44, 156}, Edge::Left},
        {"near the right", {960, 300, 40, 156}, Edge::Right},
        {"exactly in the top left corner: top", {-10, -10, 20, 20}, Edge::Top},
        {"exactly in the bottom right corner: bottom", {990, 790, 20, 20}, Edge::Bottom},
        {"right of the screen, level with its middle", {1500, 390, 20, 20}, Edge::Right},
        {"below the screen, right of it: bottom ties right, bottom first", {1490, 1290, 20, 20}, Edge::Bottom},
    };
    for (const auto& c : cases) EXPECT_EQ(nearest_edge(c.rect, work), c.want) << c.what;
}

// The half holding the centre wins over the saved side: {100, 100, 300, 300} has its centre at
// 250, left of 500. Just an exactly centred rectangle uses the saved side, or Right when there is
// none.
TEST(Geometry, DockSides) {
    const Rect work{0, 0, 1000, 800};
    struct Case {
        const char* what;
        Rect rect;
        std::optional<Side> saved;
        Side want;
    } cases[] = {
        {"left half", {100, 100, 300, 300}, Side::Right, Side::Left},
        {"right half", {600, 100, 300, 300}, Side::Left, Side::Right},
        {"centred: the saved side", {250, 100, 500, 300}, Side::Left, Side::Left},
        {"centred, none saved: right", {250, 100, 500, 300}, std::nullopt, Side::Right},
    };
    for (const auto& c : cases) EXPECT_EQ(auto_dock_side(c.rect, work, c.saved), c.want) << c.what;
    // A bar on a side edge gives that side whatever was saved. Top and bottom bars go by their
    // centre as above: 50 + 250 = 300 is left, and 500 is a tie with nothing saved, so Right.
    EXPECT_EQ(restore_dock_side({0, 300, 44, 156}, Edge::Left, work, Side::Right), Side::Left);
    EXPECT_EQ(restore_dock_side({956, 300, 44, 156}, Edge::Right, work, Side::Left), Side::Right);
    EXPECT_EQ(restore_dock_side({50, 0, 500, 60}, Edge::Top, work, Side::Right), Side::Left);
    EXPECT_EQ(restore_dock_side({250, 740, 500, 60}, Edge::Bottom, work, std::nullopt), Side::Right);
}

// The window grows out of the bar: it keeps the bar's outer side and centre, then is pushed into
// the work area. For the right bar x = 1200 - 500 = 700, and y = 678 - 250 = 428 is pushed up to
// 300 so that the bottom fits. A missing size means 1040 by 680, while a small or non-finite one
// becomes 460 by 480. No 16 margin applies here.
TEST(Geometry, RestoreFloatRect) {
    const Rect work{0, 0, 1200, 800};
    struct Case {
        const char* what;
        Rect bar;
        Edge edge;
        std::optional<std::pair<double, double>> size;
        Rect want;
    } cases[] = {
        {"top bar: under it, centred on it", {350, 0, 500, 60}, Edge::Top, std::make_pair(600.0, 500.0),
         {300, 0, 600, 500}},
        {"bottom bar: its bottom on the bar's bottom", {350, 740, 500, 60}, Edge::Bottom, std::nullopt,
         {80, 120, 1040, 680}},
        {"left bar", {0, 300, 44, 156}, Edge::Left, std::make_pair(500.0, 500.0), {0, 128, 500, 500}},
        {"right bar: right sides line up, pushed inside", {1156, 600, 44, 156}, Edge::Right,
         std::make_pair(500.0, 500.0), {700, 300, 500, 500}},
        {"small size grows to the minimum", {350, 0, 500, 60}, Edge::Top, std::make_pair(100.0, 100.0),
         {370, 0, 460, 480}},
        {"NaN size counts as the minimum", {350, 0, 500, 60}, Edge::Top, std::make_pair(kNaN, kInf),
         {370, 0, 460, 480}},
        {"no larger than the work area, no margin", {0, 0, 500, 60}, Edge::Top, std::make_pair(3000.0, 3000.0),
         {0, 0, 1200, 800}},
    };
    for (const auto& c : cases) expect_rect(restore_float_rect(c.bar, c.edge, work, c.size), c.want, c.what);
}

// The radius is half the thickness of a shrunk bar: 60 / 2 = 30 on the top or bottom and 44 / 2 =
// 22 on a side. Without a spot, Shrink counts as horizontal; Float and Dock give 22, and the Dock
// row shows a Top spot making no difference.
TEST(Geometry, CornerRadius) {
    ScreenRef s{std::nullopt, {0, 0, 100, 100}};
    EXPECT_EQ(corner_radius(Layout::Shrink, std::nullopt), 30);
    EXPECT_EQ(corner_radius(Layout::Shrink, BarSpot{Edge::Top, 0.5, s}), 30);
    EXPECT_EQ(corner_radius(Layout::Shrink, BarSpot{Edge::Bottom, 0.5, s}), 30);
    EXPECT_EQ(corner_radius(Layout::Shrink, BarSpot{Edge::Left, 0.5, s}), 22);
    EXPECT_EQ(corner_radius(Layout::Float, std::nullopt), 22);
    EXPECT_EQ(corner_radius(Layout::Dock, BarSpot{Edge::Top, 0.5, s}), 22);
}

// Each value may differ by less than half a point: 0.49 passes and exactly 0.5 fails. A NaN makes
// a rectangle differ even from itself.
TEST(Geometry, SameRect) {
    EXPECT_TRUE(same_rect({0, 0, 10, 10}, {0.49, -0.49, 10.49, 9.51}));
    EXPECT_FALSE(same_rect({0, 0, 10, 10}, {0.5, 0, 10, 10}));
    EXPECT_FALSE(same_rect({kNaN, 0, 10, 10}, {kNaN, 0, 10, 10}));
}

// The search narrows in steps: name with work area, then a name that occurs once, then the work
// area alone. Two screens share a name here, so that name cannot settle it: the saved area at
// 2000.3 finds the third screen despite its other name, and one at 3000 finds none. Areas match
// within less than half a point.
TEST(Geometry, FindSavedScreen) {
    auto screen = [](std::optional<std::string> name, Rect work) { return ScreenRef{std::move(name), work}; };
    const std::string dell = "Dell Inc. DELL U2720Q", lg = "LG Électronique 27UL850";
    const std::vector<ScreenRef> twins{screen(dell, {0, 0, 1000, 800}), screen(dell, {1000, 0, 1000, 800}),
                                       screen(lg, {2000, 0, 800, 600})};
    struct Case {
        const char* what;
        ScreenRef saved;
        std::optional<std::size_t> want;
    } cases[] = {
        {"name and work area", screen(dell, {1000, 0, 1000, 800}), 1},
        {"the one screen of that name, moved", screen(lg, {5, 5, 5, 5}), 2},
        {"two of that name, neither matching: work area alone", screen(dell, {2000.3, 0, 800, 600}), 2},
        {"two of that name, nothing matching: none", screen(dell, {3000, 0, 800, 600}), std::nullopt},
        {"no name: work area", screen(std::nullopt, {1000.4, -0.4, 1000, 800}), 1},
        {"work area off by half a point: none", screen("gone", {1000.5, 0, 1000, 800}), std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = find_saved_screen(c.saved, twins);
        // Stops the test on a mismatch, as the comparison below reads c.want without checking it.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
        if (got) {
            // The function returns a screen, not an index. The two of equal name differ in work
            // area, so comparing whole screens still tells them apart.
            EXPECT_EQ(*got, twins[*c.want]) << c.what;
        }
    }
}

}  // namespace
}  // namespace zelk
