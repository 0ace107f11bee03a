// The one way to write compact JSON: no spaces, object keys in the order the
// writer added them (an ordered_json), a string that is not UTF-8 written
// with U+FFFD in place of its bad bytes, a number that is not finite as
// null. It never throws.
#pragma once

#include "base/json_read.hpp"

#include <string>
#include <string_view>

namespace zelk {

std::string write_compact(const ordered_json& value);
// A text as one JSON string value.
std::string json_quote(std::string_view text);
// The text with every byte that is not part of valid UTF-8 replaced by
// U+FFFD, as the writer writes it.
std::string replace_bad_utf8(std::string_view bytes);

}  // namespace zelk
