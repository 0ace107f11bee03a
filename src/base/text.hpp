// Small text helpers shared by the features.
#pragma once

#include <string_view>

namespace zelk {

// The text without leading and trailing white space (ASCII and Unicode
// space characters).
std::string_view trim_space(std::string_view text);

}  // namespace zelk
