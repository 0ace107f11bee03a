// Small text helpers shared by the features.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// The text without leading and trailing white space (ASCII and Unicode
// space characters).
std::string_view trim_space(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// Whether the bytes are well-formed UTF-8: no overlong form, surrogate or
// value past U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The Unicode scalar value at byte `i` of valid UTF-8 text; `i` moves past
// it.
char32_t utf8_code_point_at(std::string_view text, std::size_t& i);

// The Unicode scalar values of valid UTF-8 text (a text the strict JSON
// reader accepted, for example).
std::u32string utf8_code_points(std::string_view text);

// Writes the UTF-8 form of one Unicode scalar value to `out`, which has
// room for four bytes, and gives its length (1 to 4).
std::size_t encode_utf8(char32_t cp, char* out);

// Appends the UTF-8 form of one Unicode scalar value to `out`: a string,
// or any sink with append(const char*, std::size_t).
template <class Out>
void append_utf8(Out& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, encode_utf8(cp, bytes));
}

// The UTF-8 form of Unicode scalar values.
std::string utf8_text_of(std::u32string_view cps);

}  // namespace zelk
