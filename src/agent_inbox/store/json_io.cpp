/*
 * Produces JSON text in two ways: a streaming writer that appends to one string, and a pretty
 * printer that delegates to nlohmann's dump. The writer keeps two parallel stacks, one entry count
 * and one closing character per open container; the counts decide on commas and line breaks, and
 * their depth sets the indentation. Callers announce each member with begin_json_entry before
 * writing its key or value, and close containers in reverse order. Scalars are appended without
 * any layout of their own.
 */
#include "agent_inbox/store/json_io.hpp"

#include "agent_inbox/store/private_fs.hpp"

#include <charconv>
#include <cmath>

namespace zelk::inbox {

namespace {

void escape_into(std::string& out, std::string_view text, bool escape_slash) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // The unsigned copy matters where char is signed: bytes from 0x80 up would be negative
        // there and fall into the control-character branch. As it is, they pass through unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '/':
                if (escape_slash) out += "\\/";
                else out.push_back('/');
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0x0F]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

template <class J>
std::optional<std::string> render_pretty(const J& value) {
    // The strict handler throws on text that is not UTF-8; the catch turns that into none, so no
    // partial text gets out.
    try {
        return value.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// ------------------------------------------------------------ writer

void JsonTextWriter::indent(std::size_t levels) { out_.append(levels * 2, ' '); }

void JsonTextWriter::begin_object() {
    out_.push_back('{');
    // The count and the closer are pushed and popped together; end_json_container relies on both
    // stacks having the same height.
    counts_.push_back(0);
    closers_.push_back('}');
}

void JsonTextWriter::begin_array() {
    out_.push_back('[');
    counts_.push_back(0);
    closers_.push_back(']');
}

void JsonTextWriter::begin_json_entry() {
    // With no container open this is the outermost value, which takes neither comma nor line
    // break.
    if (counts_.empty()) return;
    out_ += counts_.back() == 0 ? "\n" : ",\n";
    // The stack includes the current container, so entries sit one level deeper than the line that
    // closes it.
    indent(counts_.size());
    ++counts_.back();
}

void JsonTextWriter::end_json_container() {
    if (counts_.empty()) return;
    const bool empty = counts_.back() == 0;
    const char closer = closers_.back();
    counts_.pop_back();
    closers_.pop_back();
    // An empty object inside another, in the spaced layout, gives "{", two line breaks, two spaces
    // and "}"; the pretty layout gives "{}". The pop above comes first so that the closer lines up
    // with the parent's entries.
    if (!empty || layout_ == JsonLayout::spaced) {
        out_ += empty ? "\n\n" : "\n";
        indent(counts_.size());
    }
    out_.push_back(closer);
}

void JsonTextWriter::escaped(std::string_view text) {
    // Bad text is still appended and only the flag drops, for good; the spaced layout does not
    // check at all.
    if (layout_ == JsonLayout::pretty && !is_valid_utf8(text)) valid_ = false;
    escape_into(out_, text, layout_ == JsonLayout::spaced);
}

void JsonTextWriter::write_key(std::string_view key) {
    escaped(key);
    out_ += layout_ == JsonLayout::spaced ? " : " : ": ";
}

void JsonTextWriter::write_json_string(std::string_view text) { escaped(text); }
void JsonTextWriter::write_u64(std::uint64_t v) { out_ += std::to_string(v); }
void JsonTextWriter::write_i64(std::int64_t v) { out_ += std::to_string(v); }
void JsonTextWriter::write_bool(bool v) { out_ += v ? "true" : "false"; }
void JsonTextWriter::write_null() { out_ += "null"; }

void JsonTextWriter::write_f64(double v) {
    // JSON has no form for NaN or infinity, so they become null.
    if (!std::isfinite(v)) {
        write_null();
        return;
    }
    // The library's dump keeps a float recognisable as one: 2.0 is written as 2.0, not 2.
    out_ += json(v).dump();
}

void JsonTextWriter::write_id_list_field(std::string_view key, std::span<const std::uint64_t> ids) {
    begin_json_entry();
    write_key(key);
    begin_array();
    for (std::uint64_t id : ids) {
        // This call counts in the array just opened, while the first one counted the whole list as
        // one entry of the enclosing object.
        begin_json_entry();
        write_u64(id);
    }
    end_json_container();
}

void JsonTextWriter::write_u64_field(std::string_view key, std::uint64_t v) {
    begin_json_entry();
    write_key(key);
    write_u64(v);
}

void JsonTextWriter::write_i64_field(std::string_view key, std::int64_t v) {
    begin_json_entry();
    write_key(key);
    write_i64(v);
}

void JsonTextWriter::write_string_field(std::string_view key, std::string_view v) {
    begin_json_entry();
    write_key(key);
    write_json_string(v);
}

void JsonTextWriter::write_bool_field(std::string_view key, bool v) {
    begin_json_entry();
    write_key(key);
    write_bool(v);
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void JsonTextWriter::write_spaced_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::object:
            begin_object();
            for (const auto& [k, v] : value.items()) {  // std::map: byte order
                begin_json_entry();
                write_key(k);
                write_spaced_json_value(v);
            }
            end_json_container();
            break;
        case json::value_t::array:
            begin_array();
            for (const auto& v : value) {
                begin_json_entry();
                write_spaced_json_value(v);
            }
            end_json_container();
            break;
        case json::value_t::string: write_json_string(value.get_ref<const std::string&>()); break;
        case json::value_t::boolean: write_bool(value.get<bool>()); break;
        case json::value_t::number_integer: write_i64(value.get<std::int64_t>()); break;
        // Kept apart from signed integers, since a value above the signed 64-bit maximum would not
        // survive the signed getter.
        case json::value_t::number_unsigned: write_u64(value.get<std::uint64_t>()); break;
        case json::value_t::number_float: write_f64(value.get<double>()); break;
        // Null lands here, and so do the library's binary and discarded kinds.
        default: write_null(); break;
    }
}

std::string write_spaced_json(const json& value) {
    SpacedJsonFormatter f;
    f.write_spaced_json_value(value);
    return f.take();
}

// ------------------------------------------------------------ pretty layout

std::optional<std::string> render_pretty_json(const json& value) { return render_pretty(value); }
// This overload keeps keys in insertion order, whereas plain json sorts them.
std::optional<std::string> render_pretty_json(const ordered_json& value) { return render_pretty(value); }

void write_version_field(ordered_json& object, std::uint32_t version) { object["version"] = version; }

// The key is written in both cases, so a reader can tell an unknown time from an absent field.
void write_meta_mtime_field(ordered_json& object, std::optional<std::int64_t> mtime_ns) {
    if (mtime_ns) object["metaMtime"] = *mtime_ns;
    else object["metaMtime"] = nullptr;
}

}  // namespace zelk::inbox
