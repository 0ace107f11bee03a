/*
 * Checks how the saved window state is parsed from JSON, written back and cleaned of unusable
 * values. Parsing is strict about shape and refuses the text as a whole, whereas
 * sanitize_saved_state works on a parsed state and drops or corrects single fields. The tests
 * follow that split: a table of accepted and refused texts, then the exact written form and its
 * round trip, then the limits for rectangles, screen references and whole states.
 */
#include "state/saved_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelk {
namespace {

// A complete work object that cases below splice into their text; they add the closing braces of
// the objects around it themselves.
const std::string kWork = R"({"x":0,"y":25,"w":1920,"h":1055})";

// The name becomes part of the test's name, so it has to be unique in the suite and made of
// letters, digits or underscores.
struct ParseCase {
    const char* name;
    std::string text;
    bool accepted;
};

class ParseSavedState : public ::testing::TestWithParam<ParseCase> {};

// Looks only at whether the text is accepted; the values read are compared in
// WriteReadsBackTheSameValues.
TEST_P(ParseSavedState, AcceptsOnlyTheStrictShape) {
    EXPECT_EQ(parse_saved_state(GetParam().text).has_value(), GetParam().accepted) << GetParam().text;
}

// A record may be an object or an array in field order: layout, prevLayout, floatFrame,
// floatScreen, bar, dock, shortcut, appearance. ArrayInFieldOrder fills these eight places, and
// ArrayTooLong is refused for its ninth value. Nested records follow the same rule, so
// [null,[0,0,10,10]] is a screen without a name and its work area. Only the two layouts are
// required; the other fields may be null or left out, but an unknown or repeated key is refused at
// both levels.
INSTANTIATE_TEST_SUITE_P(
    State, ParseSavedState,
    ::testing::Values(
        ParseCase{"OnlyRequired", R"({"layout":"dock","prevLayout":"float"})", true},
        ParseCase{"AllNull",
                  R"({"layout":"float","prevLayout":"float","floatFrame":null,"floatScreen":null,"bar":null,"dock":null,"shortcut":null,"appearance":null})",
                  true},
        ParseCase{"TrailingWhiteSpace", "{\"layout\":\"dock\",\"prevLayout\":\"float\"}\n \t", true},
        ParseCase{"ArrayInFieldOrder", R"(["dock","float",{"x":1,"y":2,"w":3,"h":4},null,null,null,"Control+Alt+J","dark"])", true},
        ParseCase{"ArrayWithOnlyRequired", R"(["dock","float"])", true},
        ParseCase{"NestedArrays", R"({"layout":"float","prevLayout":"float","floatScreen":[null,[0,0,10,10]]})", true},
        ParseCase{"ScreenWithoutName", R"({"layout":"float","prevLayout":"float","floatScreen":{"work":)" + kWork + "}}", true},
        ParseCase{"UnknownKey", R"({"layout":"dock","prevLayout":"float","extra":1})", false},
        ParseCase{"UnknownNestedKey", R"({"layout":"float","prevLayout":"float","floatFrame":{"x":1,"y":2,"w":3,"h":4,"z":0}})", false},
        ParseCase{"DuplicateKey", R"({"layout":"dock","prevLayout":"float","layout":"float"})", false},
        ParseCase{"DuplicateNestedKey", R"({"layout":"float","prevLayout":"float","floatFrame":{"x":1,"x":1,"y":2,"w":3,"h":4}})", false},
        ParseCase{"MissingPrevLayout", R"({"layout":"dock"})", false},
        ParseCase{"NullLayout", R"({"layout":null,"prevLayout":"float"})", false},
        ParseCase{"UpperCaseLayout", R"({"layout":"Dock","prevLayout":"float"})", false},
        ParseCase{"BadAppearance", R"({"layout":"dock","prevLayout":"float","appearance":"auto"})", false},
        ParseCase{"NullNumber", R"({"layout":"float","prevLayout":"float","floatFrame":{"x":null,"y":2,"w":3,"h":4}})", false},
        ParseCase{"TextNumber", R"({"layout":"float","prevLayout":"float","floatFrame":{"x":"1","y":2,"w":3,"h":4}})", false},
        ParseCase{"MissingNestedKey", R"({"layout":"float","prevLayout":"float","floatFrame":{"x":1,"y":2,"w":3}})", false},
        ParseCase{"ScreenWithoutWork", R"({"layout":"float","prevLayout":"float","floatScreen":{"name":"A"}})", false},
        ParseCase{"BadEdge", R"({"layout":"float","prevLayout":"float","bar":{"edge":"middle","along":0.5,"screen":{"name":"A","work":)" + kWork + "}}}", false},
        ParseCase{"ShortcutNotText", R"({"layout":"float","prevLayout":"float","shortcut":5})", false},
        ParseCase{"ArrayTooLong", R"(["dock","float",null,null,null,null,null,"system",1])", false},
        ParseCase{"NotAnObject", R"("dock")", false},
        ParseCase{"SecondValue", R"({"layout":"dock","prevLayout":"float"} {})", false},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{\"layout\":\"dock\",\"prevLayout\":\"float\"}", false},
        ParseCase{"Empty", "", false},
        ParseCase{"DeepNesting", R"({"layout":"dock","prevLayout":"float","x":)" + std::string(200, '[') +
                                     std::string(200, ']') + "}", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills every field, so that a field lost in writing or reading breaks the comparison. The
// fractions .5 and .25 are exact in binary, and the names hold quotes, accents and a character
// outside the basic plane to exercise the escaping.
SavedState placed_state() {
    SavedState s;
    s.layout = Layout::Shrink;
    s.prev_layout = Layout::Dock;
    s.float_frame = Rect{-1920.5, 12.25, 800, 600};
    s.float_screen = ScreenRef{"Dell U2720Q \"bureau du curé\" (DP-1)", {-1920, 0, 1920, 1080}};
    s.bar = BarSpot{Edge::Right, 0.25, ScreenRef{std::nullopt, {0, 25, 1920, 1055}}};
    s.dock = DockSpot{Side::Left, ScreenRef{"Écran de la salle Saint-Éloi 📽", {0, 25, 1920, 1055}}};
    s.shortcut = "Control+Alt+J";
    s.appearance = Appearance::Dark;
    return s;
}

TEST(SavedState, WriteReadsBackTheSameValues) {
    const SavedState s = placed_state();
    std::string text = write_saved_state(s);
    // The text ends with the closing brace, without a final newline.
    EXPECT_EQ(text.back(), '}');
    // These 25 characters run from the opening brace to the first blank of the third line, which
    // pins the two-space indent and layout as the first key.
    EXPECT_EQ(text.substr(0, 25), "{\n  \"layout\": \"shrink\",\n ");
    auto back = parse_saved_state(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// The file's exact text: keys in the record's order, none as null, no
// shortcut as the default one, a screen name that is not UTF-8 with the
// replacement character.
TEST(SavedState, WrittenText) {
    SavedState s = placed_state();
    // The byte FF cannot occur in UTF-8. The expected text has EF BF BD, U+FFFD, in its place and
    // keeps the "DP" before it.
    s.float_screen->name = "DP\xff";
    s.dock.reset();
    // From here on the text would not read back equal to s, since the shortcut would return as
    // Control+Shift+H instead of empty.
    s.shortcut.reset();
    // Whole numbers keep a fraction part, so a width of 800 is written as 800.0.
    EXPECT_EQ(write_saved_state(s),
              "{\n"
              "  \"layout\": \"shrink\",\n"
              "  \"prevLayout\": \"dock\",\n"
              "  \"floatFrame\": {\n    \"x\": -1920.5,\n    \"y\": 12.25,\n    \"w\": 800.0,\n    \"h\": 600.0\n  },\n"
              "  \"floatScreen\": {\n    \"name\": \"DP\xef\xbf\xbd\",\n"
              "    \"work\": {\n      \"x\": -1920.0,\n      \"y\": 0.0,\n      \"w\": 1920.0,\n      \"h\": 1080.0\n    }\n  },\n"
              "  \"bar\": {\n    \"edge\": \"right\",\n    \"along\": 0.25,\n    \"screen\": {\n      \"name\": null,\n"
              "      \"work\": {\n        \"x\": 0.0,\n        \"y\": 25.0,\n        \"w\": 1920.0,\n        \"h\": 1055.0\n      }\n    }\n  },\n"
              "  \"dock\": null,\n"
              "  \"shortcut\": \"Control+Shift+H\",\n"
              "  \"appearance\": \"dark\"\n"
              "}");
    EXPECT_EQ(write_saved_state(default_saved_state()),
              "{\n  \"layout\": \"float\",\n  \"prevLayout\": \"float\",\n  \"floatFrame\": null,\n"
              "  \"floatScreen\": null,\n  \"bar\": null,\n  \"dock\": null,\n  \"shortcut\": \"Control+Shift+H\",\n"
              "  \"appearance\": \"system\"\n}");
}

TEST(SavedState, NumbersThatAreNotFiniteAreWrittenAsNull) {
    SavedState s;
    // JSON has no infinity, and write_saved_state neither fails nor checks the range: it puts null
    // where the number would be. The NullNumber case above shows the parser refusing that.
    s.float_frame = Rect{std::numeric_limits<double>::infinity(), 0, 10, 10};
    std::string text = write_saved_state(s);
    EXPECT_NE(text.find("\"x\": null"), std::string::npos) << text;
    // Such a file is refused as a whole when read back.
    EXPECT_FALSE(parse_saved_state(text));
}

TEST(SavedState, CheckRect) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { Rect r; bool ok; };
    // The limits themselves are out: 999999 passes as a coordinate and 1000000 does not, in either
    // direction, while a size must be above 0 and below 100000. A comparison with NaN is false, so
    // check_rect has to accept on conditions that hold; refusing on conditions such as x >= limit
    // would let NaN through.
    const Case cases[] = {
        {{0, 0, 1, 1}, true},
        {{-999999, 999999, 99999, 99999}, true},
        {{0, 0, 0, 10}, false},
        {{0, 0, 10, 0}, false},
        {{0, 0, -10, 10}, false},
        {{0, 0, 100000, 10}, false},
        {{0, 0, 10, 100000}, false},
        {{1000000, 0, 10, 10}, false},
        {{0, -1000000, 10, 10}, false},
        {{nan, 0, 10, 10}, false},
        {{0, 0, inf, 10}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_rect(c.r), c.ok) << c.r.x << "," << c.r.y << "," << c.r.w << "," << c.r.h;
}

TEST(SavedState, CheckScreenRef) {
    const Rect work{0, 25, 1920, 1055};
    // Dropped means no reference at all, because the work area is unusable. NameDropped keeps the
    // reference with its work area and loses just the name, so the screen can still be matched by
    // area.
    enum Expect { Dropped, NameKept, NameDropped };
    struct Case {
        const char* what;
        std::string name;
        Rect work;
        Expect expect;
    };
    // The name limit is 128 bytes, inclusive. C2 85 is the control U+0085 and C2 A0 the
    // non-breaking space, so the second byte decides between them. The literal is split before "1"
    // because \xA0 would otherwise take that digit as part of the escape.
    const std::vector<Case> cases = {
        {"kept", "DP-1", work, NameKept},
        {"128 bytes", std::string(128, 'a'), work, NameKept},
        {"129 bytes", std::string(129, 'a'), work, NameDropped},
        {"empty", "", work, NameDropped},
        {"tab", "DP\t1", work, NameDropped},
        {"delete", "DP\x7F", work, NameDropped},
        {"C1 control", "DP\xC2\x85", work, NameDropped},
        {"non-breaking space is no control", "DP\xC2\xA0" "1", work, NameKept},
        {"zero width", "DP-1", {0, 0, 0, 1055}, Dropped},
    };
    for (const auto& c : cases) {
        ScreenRef in;
        in.name = c.name;
        in.work = c.work;
        auto out = check_screen_ref(in);
        ASSERT_EQ(out.has_value(), c.expect != Dropped) << c.what;
        if (!out) continue;
        EXPECT_EQ(out->work, c.work) << c.what;
        EXPECT_EQ(out->name.has_value(), c.expect == NameKept) << c.what;
        if (out->name) {
            EXPECT_EQ(*out->name, c.name) << c.what;
        }
    }
}

TEST(SavedState, LoadingRules) {
    const ScreenRef good{"DP-1", {0, 25, 1920, 1055}};
    // Its zero width fails check_screen_ref, so whatever needs this screen is dropped with it.
    const ScreenRef flat{"DP-2", {0, 25, 0, 1055}};
    // Several fields are bad at once to show that each is judged by itself: the good bar survives
    // beside a dropped frame, screen, dock and shortcut. Shrink is kept as the layout but not as
    // the previous one, which becomes Float.
    SavedState s;
    s.layout = Layout::Shrink;
    s.prev_layout = Layout::Shrink;
    s.float_frame = Rect{0, 0, 100000, 10};
    s.float_screen = flat;
    // An along of 1.7 is pulled back to 1, the end of its range, instead of costing the whole bar.
    s.bar = BarSpot{Edge::Top, 1.7, good};
    s.dock = DockSpot{Side::Left, flat};
    s.shortcut = std::string(65, 'a');
    SavedState out = sanitize_saved_state(s);
    EXPECT_EQ(out.layout, Layout::Shrink);  // set-up reopens it floating
    EXPECT_EQ(out.prev_layout, Layout::Float);
    EXPECT_FALSE(out.float_frame);
    EXPECT_FALSE(out.float_screen);
    ASSERT_TRUE(out.bar);
    EXPECT_EQ(out.bar->along, 1);
    EXPECT_FALSE(out.dock);
    EXPECT_FALSE(out.shortcut);

    s.bar = BarSpot{Edge::Top, -0.5, good};
    EXPECT_EQ(sanitize_saved_state(s).bar->along, 0);
    // NaN is neither below 0 nor above 1, so plain clamping would leave it as it is; it needs its
    // own rule, which puts the bar in the middle at 0.5.
    s.bar = BarSpot{Edge::Top, std::numeric_limits<double>::quiet_NaN(), good};
    EXPECT_EQ(sanitize_saved_state(s).bar->along, 0.5);
    // A usable along does not save a bar whose screen is unusable.
    s.bar = BarSpot{Edge::Top, 0.3, flat};
    EXPECT_FALSE(sanitize_saved_state(s).bar);

    struct ShortcutCase { std::string saved; bool kept; };
    // Loading tests only the length and whether something is left after trimming: 64 letters are
    // kept although they form no chord, and the U+3000 blank in the last case counts as empty.
    const ShortcutCase shortcuts[] = {
        {"Control+Alt+J", true}, {" Control+Alt+J ", true}, {std::string(64, 'a'), true},
        {std::string(65, 'a'), false}, {"", false}, {"   ", false}, {"\xE3\x80\x80", false},
    };
    for (const auto& c : shortcuts) {
        s.shortcut = c.saved;
        EXPECT_EQ(sanitize_saved_state(s).shortcut.has_value(), c.kept) << c.saved;
    }
}

}  // namespace
}  // namespace zelk
