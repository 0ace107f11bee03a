// Small text helpers shared by the features.
#pragma once

#include <string>
#include <string_view>

namespace zelk {

// The text without leading and trailing white space (ASCII and Unicode
// space characters).
std::string_view trim_space(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// The Unicode scalar values of valid UTF-8 text (a text the strict JSON
// reader accepted, for example).
std::u32string utf8_code_points(std::string_view text);

// Appends the UTF-8 form of one Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

// The UTF-8 form of Unicode scalar values.
std::string utf8_text_of(std::u32string_view cps);

}  // namespace zelk
