/*
 * Checks how a failure travels through ZELK_TRY and what a Status holds by default. One helper
 * fails with a code and a context, the other with a bare code, and a third chains them so that
 * either failure leaves early. The table then compares value, code and context at the far end.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

enum class Code { Busy, Io };

Expected<int, Code> parse_digit(char c) {
    if (c < '0' || c > '9') return fail(Code::Io, std::string("not a digit: ") + c);
    return c - '0';
}

BasicStatus<Code> check_even(int n) {
    // A bare code carries no context, hence the empty context expected for '3'.
    if (n % 2) return Code::Busy;
    return {};
}

// Both forms of ZELK_TRY: a value taken out, a status passed on; a failure
// keeps its error and its context on the way up.
Expected<int, Code> twice_even_digit(char c) {
    ZELK_TRY(digit, parse_digit(c));
    ZELK_TRY(check_even(digit));
    return digit * 2;
}

TEST(Result, TryPassesFailuresUpWithTheirContext) {
    struct Case {
        char input;
        std::optional<int> value;
        std::optional<Code> error;
        std::string context;
    };
    // '4' passes both steps and doubles to 8; '3' parses but is odd; 'x' already fails in
    // parse_digit, so check_even is not reached.
    const Case cases[] = {
        {'4', 8, std::nullopt, ""},
        {'0', 0, std::nullopt, ""},
        {'3', std::nullopt, Code::Busy, ""},
        {'x', std::nullopt, Code::Io, "not a digit: x"},
    };
    for (const auto& c : cases) {
        auto r = twice_even_digit(c.input);
        ASSERT_EQ(r.ok(), c.value.has_value()) << c.input;
        if (r.ok()) {
            EXPECT_EQ(*r, *c.value) << c.input;
        } else {
            EXPECT_EQ(r.error(), *c.error) << c.input;
            EXPECT_EQ(r.context(), c.context) << c.input;
        }
    }
}

TEST(Result, StatusDefaultsToSuccess) {
    Status ok;
    EXPECT_TRUE(ok.ok());
    Status failed = fail(Error{"broken"}, "while reading");
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "broken");
    EXPECT_EQ(failed.context(), "while reading");
}

}  // namespace
}  // namespace zelk
