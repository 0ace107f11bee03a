#include "base/json_read.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace zelk {

namespace {

// Builds a json value from parser events. Depth and repeated keys are
// checked here; the parser itself keeps its own stack, so no input depth
// reaches recursion.
class Builder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit Builder(const JsonParseOptions& o) : opts_(o) {}

    bool null() { return put(json(nullptr)); }
    bool boolean(bool v) { return put(json(v)); }
    // The parser gives every integer written without a minus sign as
    // unsigned, so a signed zero can only have been written -0. It is kept
    // as the negative zero it is, so that no reader of an unsigned number
    // takes it for 0.
    bool number_integer(number_integer_t v) { return v == 0 ? put(json(-0.0)) : put(json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(json(v)); }
    // Copied, not moved: the parser then keeps its buffer, and a long
    // string is copied once instead of growing that buffer again from
    // nothing, copy after copy.
    bool string(string_t& v) { return put(json(v)); }
    bool binary(binary_t&) { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        json& obj = *stack_.back();
        if (obj.contains(k)) {
            bool refuse = opts_.duplicates == DuplicateKeys::refuse ||
                          (opts_.refuse_duplicate && opts_.refuse_duplicate(path_, k));
            if (refuse) return fail("duplicate field `" + k + "`");
            obj.erase(k);
        }
        key_ = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    json result;
    std::string error_;

private:
    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

    // Places a value where the parser is: the top, an array element or the
    // value of the last key. Returns a pointer to the placed value.
    json* place(json&& v) {
        if (stack_.empty()) {
            result = std::move(v);
            return &result;
        }
        json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        json& slot = parent[key_];
        slot = std::move(v);
        return &slot;
    }

    bool put(json&& v) {
        place(std::move(v));
        return true;
    }

    bool open(json&& container) {
        if (stack_.size() >= opts_.max_depth) return fail("nesting deeper than the limit");
        std::string segment;
        if (!stack_.empty()) {
            const json& parent = *stack_.back();
            segment = parent.is_array() ? std::to_string(parent.size()) : key_;
        }
        json* placed = place(std::move(container));
        if (!stack_.empty()) path_.push_back(std::move(segment));
        stack_.push_back(placed);
        return true;
    }

    bool close() {
        stack_.pop_back();
        if (!path_.empty()) path_.pop_back();
        return true;
    }

    const JsonParseOptions& opts_;
    std::vector<json*> stack_;
    std::vector<std::string> path_;
    std::string key_;
};

}  // namespace

JsonParsed parse_json(std::string_view text, const JsonParseOptions& options) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return Error{"byte-order mark"};
    // The parser reads a NUL byte as the end of the text; none belongs in
    // JSON text anywhere (inside a string it would have to be escaped).
    if (text.find('\0') != std::string_view::npos) return Error{"NUL byte in the text"};
    Builder builder(options);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
    if (!ok) return Error{builder.error_.empty() ? std::string("not JSON") : builder.error_};
    return std::move(builder.result);
}

std::optional<std::uint64_t> json_unsigned(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

std::optional<std::int64_t> json_signed(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == 0.0 && std::signbit(d)) return 0;  // -0
    }
    return std::nullopt;
}

JsonParsed parse_json_strict(std::string_view text) {
    JsonParseOptions options;
    options.duplicates = DuplicateKeys::refuse;
    return parse_json(text, options);
}

}  // namespace zelk
