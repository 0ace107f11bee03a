// Small text helpers shared by the features.
#pragma once

#include <string_view>

namespace zelk {

// The text without leading and trailing white space (ASCII and Unicode
// space characters).
std::string_view trim_space(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);

}  // namespace zelk
