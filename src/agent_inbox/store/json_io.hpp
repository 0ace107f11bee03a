// The store's two text layouts (reading goes through base/json_read.hpp).
//
// Writing: the spaced layout (JsonLayout::spaced) for config.json, the
// state.json files and the item records; the standard pretty layout (two
// spaces, "key": value, empty containers as {} and []) for the rest.
#pragma once

#include "agent_inbox/store/error.hpp"
#include "base/json_read.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

using zelk::json;
using zelk::ordered_json;
using zelk::kMaxJsonDepth;
using zelk::DuplicateKeys;
using zelk::JsonParseOptions;
using zelk::JsonParsed;
using zelk::parse_json;
using zelk::json_unsigned;
using zelk::json_signed;

// ------------------------------------------------------------ writer

enum class JsonLayout {
    // Two spaces a level, "key" : value, "/" escaped, empty containers
    // opened and closed on lines of their own.
    spaced,
    // The standard pretty layout: two spaces a level, "key": value, empty
    // containers as {} and [], text that must be UTF-8.
    pretty,
};

class JsonTextWriter {
public:
    JsonTextWriter() = default;
    explicit JsonTextWriter(JsonLayout layout) : layout_(layout) {}

    // Containers. The outermost container is opened first; every entry or
    // element inside one is introduced by begin_json_entry().
    void begin_object();
    void begin_array();
    void begin_json_entry();
    void end_json_container();

    // An object entry's key, followed by the layout's separator.
    void write_key(std::string_view key);

    void write_json_string(std::string_view text);
    void write_u64(std::uint64_t v);
    void write_i64(std::int64_t v);
    void write_f64(double v);
    void write_bool(bool v);
    void write_null();

    // Whole entries: begin_json_entry, the key, the value.
    void write_id_list_field(std::string_view key, std::span<const std::uint64_t> ids);
    void write_u64_field(std::string_view key, std::uint64_t v);
    void write_i64_field(std::string_view key, std::int64_t v);
    void write_string_field(std::string_view key, std::string_view v);
    void write_bool_field(std::string_view key, bool v);

    // A whole JSON value (objects' keys come out in byte order).
    void write_spaced_json_value(const json& value);

    // In the pretty layout: false once a key or string was not UTF-8; the
    // text is then not to be used.
    bool valid() const { return valid_; }
    JsonLayout layout() const { return layout_; }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void indent(std::size_t levels);
    void escaped(std::string_view text);
    JsonLayout layout_ = JsonLayout::spaced;
    bool valid_ = true;
    std::string out_;
    std::vector<std::size_t> counts_;  // entries written per open container
    std::vector<char> closers_;
};

using SpacedJsonFormatter = JsonTextWriter;

// The spaced text of a value.
std::string write_spaced_json(const json& value);

// ------------------------------------------------------------ pretty layout

// The standard pretty text; none when a string in it is not UTF-8.
std::optional<std::string> render_pretty_json(const json& value);
std::optional<std::string> render_pretty_json(const ordered_json& value);

// Field helpers of record writers built on ordered_json.
void write_version_field(ordered_json& object, std::uint32_t version);
void write_meta_mtime_field(ordered_json& object, std::optional<std::int64_t> mtime_ns);

}  // namespace zelk::inbox
