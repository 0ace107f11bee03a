// The one strict JSON reader. Every parse refuses a byte-order mark and any
// NUL byte, refuses nesting deeper than 128 levels (without recursion, so any
// depth of input is answered), allows nothing after the value but space,
// tab, CR and LF, and either keeps the last of repeated keys or reports
// them, as the record being read requires.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// A value read where an unsigned number is expected: a non-negative
// integer. The reader keeps a written -0 as a negative zero (a float), so
// it is refused here like any negative number, never taken for 0.
std::optional<std::uint64_t> json_unsigned(const json& value);
// A value read where a signed 64-bit integer is expected; -0 is 0 there.
std::optional<std::int64_t> json_signed(const json& value);

}  // namespace zelk
