// JSON reading and the store's two text layouts.
//
// Reading: every parse refuses a byte-order mark, refuses nesting deeper
// than 128 levels (without recursion, so any depth of input is answered),
// and either keeps the last of repeated keys or reports them, as the record
// being read requires.
//
// Writing: the spaced layout (SpacedJsonFormatter) for config.json, the
// state.json files and the item records; the standard pretty layout (two
// spaces, "key": value, empty containers as {} and []) for the rest.
#pragma once

#include "agent_inbox/error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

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
using JsonParsed = Expected<json, ReadError>;

JsonParsed parse_json(std::string_view text, const JsonParseOptions& options = {});

// ------------------------------------------------------------ spaced layout

class SpacedJsonFormatter {
public:
    // Containers. The outermost container is opened first; every entry or
    // element inside one is introduced by begin_json_entry().
    void begin_object();
    void begin_array();
    void begin_json_entry();
    void end_json_container();

    // An object entry's key, followed by " : ".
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

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void indent(std::size_t levels);
    std::string out_;
    std::vector<std::size_t> counts_;  // entries written per open container
    std::vector<char> closers_;
};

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
