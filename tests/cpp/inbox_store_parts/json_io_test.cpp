/*
 * Compares written JSON byte for byte in two layouts. The spaced layout puts a space on both sides
 * of the colon, a blank line inside empty containers, a backslash before each slash and keys in
 * byte order; the pretty layout leaves slashes alone, writes empty containers as [] and {} and
 * keeps the order of insertion. Whole records are held against golden files and single values
 * against an inline table. Some texts are also read back, to show that the escaping loses nothing.
 */
#include "agent_inbox/store/json_io.hpp"
#include "agent_inbox/store/model.hpp"
#include "fixture.hpp"

#include <gtest/gtest.h>

namespace zelk::inbox {
namespace {

using testing::golden;

TEST(SpacedLayout, InitialConfigFile) {
    json config = {
        {"hotkeys",
         {{"inboxes", json::object()},
          {"panel", {{"display", "Ctrl+Shift+V"}, {"keyCode", 9}, {"modifiers", 4608}}},
          {"pins", json::object()}}},
        {"inboxes", json::array()},
    };
    EXPECT_EQ(write_spaced_json(config), golden("config_initial.json"));
}

TEST(SpacedLayout, StateWithEmptyQueue) {
    // Ids 1 and 2 are in the history and 3 is the next id; the empty queue is passed as {}.
    const std::uint64_t history[] = {1, 2};
    EXPECT_EQ(write_state_json(history, 3, {}), golden("state_empty_queue.json"));
}

TEST(SpacedLayout, ItemMetaWithHotKeyAndSlash) {
    ItemMeta m;
    m.agent = "ops";
    m.byte_length = 12;
    m.hotkey = Hotkey{"Cmd+Opt+2", 19, 2304};
    m.id = 7;
    m.pinned = true;
    m.sha256 = "c71f3de5704e9b25f6eb03658925ec0e0fba0a1b11146986156032607647e822";
    m.timestamp = "2025-01-31T09:05:07Z";
    // A slash, a tab and a two-byte UTF-8 character in one title; the read-back below must return
    // them unchanged.
    m.title = "Deploy: restart /srv/app\tnow \xC3\xA9";
    const std::string text = write_item_meta(m);
    EXPECT_EQ(text, golden("item_meta_hotkey.json"));
    auto back = read_item_meta_text(text);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, m);
}

TEST(SpacedLayout, ValuesAndEscapes) {
    struct Case {
        json value;
        const char* text;
    };
    const Case cases[] = {
        {json::object(), "{\n\n}"},
        {json::array(), "[\n\n]"},
        {json{{"a", json::array({1, json::array()})}}, "{\n  \"a\" : [\n    1,\n    [\n\n    ]\n  ]\n}"},
        {json("a/b"), "\"a\\/b\""},
        {json(std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f", 12)), "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\""},
        {json(-5), "-5"},
        {json(18446744073709551615ULL), "18446744073709551615"},
        {json(1.5), "1.5"},
        {json(0.1), "0.1"},
        {json(1e300), "1e+300"},
        {json(std::numeric_limits<double>::quiet_NaN()), "null"},
        {json(true), "true"},
        {json(nullptr), "null"},
        // Keys in byte order: upper case before lower case, "a/" escaped too.
        {json{{"b", 1}, {"B", 2}, {"a/", 3}}, "{\n  \"B\" : 2,\n  \"a\\/\" : 3,\n  \"b\" : 1\n}"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_spaced_json(c.value), c.text) << c.value.dump();
}

TEST(SpacedLayout, ReadsBackToTheSameValue) {
    json v = {{"path", "/home/a/b"}, {"t", "tab\there"}, {"n", json::array({1, 2})}, {"e", json::object()}};
    auto back = parse_json(write_spaced_json(v));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, v);
}

TEST(PrettyLayout, StandardForm) {
    // An ordered object, so the expected text lists the keys as they are set here and the two
    // field helpers add theirs at the end.
    ordered_json o = ordered_json::object();
    o["path"] = "a/b";
    o["list"] = ordered_json::array();
    o["map"] = ordered_json::object();
    o["text"] = "tab\t\x01";
    write_version_field(o, 1);
    // An absent time is written as null; the key is not left out.
    write_meta_mtime_field(o, std::nullopt);
    auto text = render_pretty_json(o);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n  \"path\": \"a/b\",\n  \"list\": [],\n  \"map\": {},\n  \"text\": \"tab\\t\\u0001\",\n"
              "  \"version\": 1,\n  \"metaMtime\": null\n}");
    // A string that is not UTF-8 cannot be rendered.
    EXPECT_FALSE(render_pretty_json(json(std::string("\xff"))).has_value());
}

}  // namespace
}  // namespace zelk::inbox
