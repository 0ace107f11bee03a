// UTF-8 written from code points, at each edge of the encoded lengths, and
// read back.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

TEST(Utf8Text, EveryLengthEdgeWrittenAndReadBack) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    const Case cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {U'\u00E9', "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {U'\u2019', "\xE2\x80\x99"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {U'\U0001F64F', "\xF0\x9F\x99\x8F"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.bytes);
        EXPECT_EQ(utf8_code_points(c.bytes), std::u32string(1, c.cp));
    }
    const std::u32string title = U"R\u00E9sum\u00E9 des dons pour l\u2019\u00E9quipe finance \U0001F64F";
    const std::string text = utf8_text_of(title);
    EXPECT_EQ(text, "R\xC3\xA9sum\xC3\xA9 des dons pour l\xE2\x80\x99\xC3\xA9quipe finance \xF0\x9F\x99\x8F");
    EXPECT_EQ(utf8_code_points(text), title);
    EXPECT_EQ(utf8_text_of(U""), "");
}

// Well-formed UTF-8 is told from the forms a strict reader refuses; every
// case sits in a title of real length, so a check that looks only at the
// first or last bytes misses it.
TEST(Utf8Text, MalformedFormsAreRefused) {
    struct Case {
        const char* what;
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"one to four bytes", "Caf\xC3\xA9 \xE2\x80\x94 Gebet \xF0\x9F\x99\x8F", true},
        {"the last value, U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"an overlong '/' in two bytes", "\xC0\xAF", false},
        {"an overlong form in three bytes", "\xE0\x80\xAF", false},
        {"an overlong form in four bytes", "\xF0\x80\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"a lead byte that starts nothing", "\xF5\x80\x80\x80", false},
        {"a continuation byte alone", "\x80", false},
        {"a sequence cut short", "\xE2\x80", false},
        {"a sequence broken by ASCII", "\xE2\x80" "A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string title = "Spendenbescheinigung f\xC3\xBCr " + c.bytes + " \xE2\x80\x93 2025";
        EXPECT_EQ(is_valid_utf8(title), c.valid);
    }
    EXPECT_TRUE(is_valid_utf8(""));
}

}  // namespace
}  // namespace zelk
