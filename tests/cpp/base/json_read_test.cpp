/*
 * Feeds texts to parse_json and checks which it refuses and what the accepted ones read as. The
 * tables pair an input with its expected outcome, and the loops stream the case's name or text
 * into the failure message. Accepted values go on to json_unsigned and json_signed, or are indexed
 * to see which of several equal keys won. JsonParseOptions then changes the handling of repeated
 * keys, either everywhere or through a callback that decides per object.
 */
#include "base/json_read.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelk {
namespace {

TEST(JsonRead, RefusesWhatIsNotPlainJson) {
    struct Case {
        const char* name;
        // A std::string with an explicit length, because several cases contain a NUL byte, at
        // which a plain C string would end.
        std::string text;
    };
    // White space in JSON is space, tab, line feed and carriage return, so form feed and vertical
    // tab count as trailing text although C's isspace accepts them. In the bad UTF-8 case C3
    // announces a two-byte character and 28 cannot continue it.
    const Case cases[] = {
        {"not JSON", "hello"},
        {"truncated", R"({"agent" : "ops", "id" : 7)"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"trailing text", "{} x"},
        {"two values", "{}{}"},
        {"comment", "{} // note"},
        {"bad UTF-8 in a string", "\"\xC3\x28\""},
        {"lone surrogate escape", R"("\ud800")"},
        {"empty", ""},
        {"white space only", " \n\t"},
        {"NUL after the value", std::string("{}\0", 3)},
        {"NUL and text after the value", std::string("{} \0 x", 6)},
        {"NUL inside a string", std::string("\"a\0b\"", 5)},
        {"form feed after the value", "{}\f"},
        {"vertical tab after the value", "{}\v"},
        {"NUL after a number", std::string("1\0", 2)},
        {"NUL between white space", std::string("{}\n\0\n", 4)},
        {"byte 0x80 after the value", "{}\x80"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_json(c.text).ok()) << c.name;
}

TEST(JsonRead, AllowsSurroundingWhiteSpace) {
    auto v = parse_json(" \r\n\t{\"a\" : [1, 2.5, -3, true, null]} \n");
    ASSERT_TRUE(v.ok());
    // The kind of number follows the spelling: 1 has no sign and is stored as unsigned, 2.5 as a
    // float, -3 as a signed integer.
    EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
    EXPECT_TRUE((*v)["a"][1].is_number_float());
    EXPECT_TRUE((*v)["a"][2].is_number_integer());
}

// Numbers as the records read them: -0 is never an unsigned 0.
TEST(JsonRead, UnsignedAndSignedNumbers) {
    struct Case {
        const char* text;
        // An empty optional means the reader must give no number, which is different from giving
        // 0.
        std::optional<std::uint64_t> as_unsigned;
        std::optional<std::int64_t> as_signed;
    };
    // The form matters as well as the value: 1e2 is a whole number, yet neither reader takes it,
    // and 0.0 is refused while -0.0 reads as a signed 0. 18446744073709551615 is 2^64 - 1, the
    // largest uint64, and lies beyond the int64 maximum of 9223372036854775807, so only the
    // unsigned reader has an answer.
    const Case cases[] = {
        {"0", 0, 0},
        {"7", 7, 7},
        {"-0", std::nullopt, 0},
        {"-0.0", std::nullopt, 0},
        {"-3", std::nullopt, -3},
        {"0.0", std::nullopt, std::nullopt},
        {"1e2", std::nullopt, std::nullopt},
        {"18446744073709551615", UINT64_MAX, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"\"1\"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_json(c.text);
        // Fatal, because the next lines dereference the result.
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(json_unsigned(*v), c.as_unsigned) << c.text;
        EXPECT_EQ(json_signed(*v), c.as_signed) << c.text;
    }
    // Values made in code read as their numbers.
    EXPECT_EQ(json_unsigned(json(0)), 0u);
    // Built from an int, so the sign of the value has to decide: 5 reads as unsigned, -5 does not.
    EXPECT_EQ(json_unsigned(json(5)), 5u);
    EXPECT_EQ(json_unsigned(json(-5)), std::nullopt);
    // Inside a value -0 stays distinct too.
    auto list = parse_json("[0, -0]");
    ASSERT_TRUE(list.ok());
    EXPECT_TRUE(json_unsigned((*list)[0]).has_value());
    EXPECT_FALSE(json_unsigned((*list)[1]).has_value());
}

TEST(JsonRead, NestingLimitIs128) {
    // Puts all openers before all closers: nest(2, '[', ']') gives "[[]]".
    auto nest = [](std::size_t depth, char open, char close) {
        return std::string(depth, open) + std::string(depth, close);
    };
    EXPECT_TRUE(parse_json(nest(128, '[', ']')).ok());
    EXPECT_FALSE(parse_json(nest(129, '[', ']')).ok());
    std::string objects;
    // Objects count towards the same limit as arrays: 129 openings around a single 1 are one level
    // too many.
    for (int i = 0; i < 129; ++i) objects += "{\"a\":";
    objects += "1" + std::string(129, '}');
    EXPECT_FALSE(parse_json(objects).ok());
    // Far deeper input is answered, not recursed into.
    EXPECT_FALSE(parse_json(nest(100'000, '[', ']')).ok());
    // Without closers the text is also incomplete, but the parser must still come back with an
    // error from 100,000 open levels.
    EXPECT_FALSE(parse_json(std::string(100'000, '[')).ok());
}

TEST(JsonRead, RepeatedKeys) {
    // Repeats a key at two depths, "a" at the top and "c" inside "b". By default the last value
    // wins at both, giving 3 and 2.
    const std::string text = R"({"a" : 1, "b" : {"c" : 1, "c" : 2}, "a" : 3})";
    auto last = parse_json(text);
    ASSERT_TRUE(last.ok());
    EXPECT_EQ((*last)["a"], 3);
    EXPECT_EQ((*last)["b"]["c"], 2);

    JsonParseOptions refuse;
    refuse.duplicates = DuplicateKeys::refuse;
    auto refused = parse_json(text, refuse);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("duplicate field"), std::string::npos);

    // Refusing only where the record says so: here only at the top level.
    JsonParseOptions top_only;
    // The path is empty for the outermost object. The repeated "c" sits under the path "b", so the
    // callback returns false and the text is accepted, while a repeated "a" at the top is refused.
    top_only.refuse_duplicate = [](std::span<const std::string> path, std::string_view) { return path.empty(); };
    EXPECT_TRUE(parse_json(R"({"b" : {"c" : 1, "c" : 2}})", top_only).ok());
    EXPECT_FALSE(parse_json(R"({"a" : 1, "a" : 2})", top_only).ok());
    // The path names the keys and array positions leading to the object.
    std::vector<std::string> seen;
    JsonParseOptions record;
    // Copies the path, since the span is only a view, and appends the repeated key. Returning
    // false lets the parse succeed.
    record.refuse_duplicate = [&](std::span<const std::string> path, std::string_view key) {
        seen.assign(path.begin(), path.end());
        seen.emplace_back(key);
        return false;
    };
    ASSERT_TRUE(parse_json(R"({"x" : [0, {"k" : 1, "k" : 2}]})", record).ok());
    // "1" is the array position written as text: the object is the second element, counted from 0.
    // The final "k" is the key itself.
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "1", "k"}));
}

// Golden files, byte for byte: no newline after the last brace.

}  // namespace
}  // namespace zelk
