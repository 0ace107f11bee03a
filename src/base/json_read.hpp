// The one strict JSON reader. Every parse refuses a byte-order mark and any
// NUL byte, refuses nesting deeper than 128 levels (without recursion, so any
// depth of input is answered), allows nothing after the value but space,
// tab, CR and LF, and either keeps the last of repeated keys or reports
// them, as the record being read requires.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonDepth = 128;

enum class DuplicateKeys {
    keep_last,  // a repeated key keeps its last value
    refuse,     // any repeated key makes the text unreadable
};

struct JsonParseOptions {
    DuplicateKeys duplicates = DuplicateKeys::keep_last;
    // With keep_last: called for each repeated key with the keys (and array
    // indices, in decimal) leading to its object; true refuses the text.
    std::function<bool(std::span<const std::string> path, std::string_view key)> refuse_duplicate;
    std::size_t max_depth = kMaxJsonDepth;
};

// The parsed value, or a short description of why the text is not read.
using JsonParsed = Expected<json, Error>;

JsonParsed parse_json(std::string_view text, const JsonParseOptions& options = {});

// The same with every repeated key refused.
JsonParsed parse_json_strict(std::string_view text);

}  // namespace zelk
