/*
 * Turns JSON trees into compact text, and repairs bad UTF-8 by quoting the text and parsing it
 * back.
 */
#include "base/json_write.hpp"

namespace zelk {

std::string write_compact(const ordered_json& value) {
    try {
        return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // Only an allocation failure gets here.
        return "null";
    }
}

std::string json_quote(std::string_view text) { return write_compact(ordered_json(std::string(text))); }

std::string replace_bad_utf8(std::string_view bytes) {
    // A NUL byte survives the trip, because quoting escapes it before parse_json looks for raw
    // ones.
    auto back = parse_json(json_quote(bytes));
    return back && back->is_string() ? back->get<std::string>() : std::string();
}

}  // namespace zelk
