// The drop's fields read the plain way, for comparison with the drop reader:
// the whole text parsed by the store's strict JSON reader (repeated keys
// refused, the drop's depth limit), then the fields taken from the parsed
// value. The fuzz target and the differential test both hold the drop
// reader to this: the same texts taken, the same fields read.
#pragma once

#include "agent_inbox/drop/drop_format.hpp"
#include "base/json_read.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelk::inbox::reference {

// The fields of a drop, each string its own.
struct Item {
    std::optional<std::string> kind, title, body;
};
struct Drop {
    std::optional<std::uint64_t> version;
    std::optional<std::string> kind, title, body;
    std::optional<std::vector<Item>> items;
};

// A string or null (absent); anything else is a type fault.
inline bool read_text(const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// Only a plain non-negative integer is a version.
inline bool read_version(const json& v, std::optional<std::uint64_t>& out) {
    if (v.is_null()) return true;
    if (!v.is_number_unsigned()) return false;
    out = v.get<std::uint64_t>();
    return true;
}

inline bool read_item(const json& v, Item& item) {
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            if (key == "kind" && !read_text(value, item.kind)) return false;
            if (key == "title" && !read_text(value, item.title)) return false;
            if (key == "body" && !read_text(value, item.body)) return false;
        }
        return true;
    }
    if (v.is_array()) {
        if (v.size() > 3) return false;
        std::optional<std::string>* fields[] = {&item.kind, &item.title, &item.body};
        for (std::size_t k = 0; k < v.size(); ++k)
            if (!read_text(v[k], *fields[k])) return false;
        return true;
    }
    return false;
}

inline bool read_items(const json& v, std::optional<std::vector<Item>>& out) {
    if (v.is_null()) return true;
    if (!v.is_array()) return false;
    std::vector<Item>& items = out.emplace();
    for (const auto& element : v)
        if (!read_item(element, items.emplace_back())) return false;
    return true;
}

inline std::optional<Drop> read_raw_drop(std::string_view text) {
    JsonParseOptions options;
    options.duplicates = DuplicateKeys::refuse;
    options.max_depth = kDropMaxDepth;
    auto parsed = parse_json(text, options);
    if (!parsed) return std::nullopt;
    const json& v = *parsed;
    Drop drop;
    if (v.is_object()) {
        for (const auto& [key, value] : v.items()) {
            bool ok = true;
            if (key == "version") ok = read_version(value, drop.version);
            else if (key == "kind") ok = read_text(value, drop.kind);
            else if (key == "title") ok = read_text(value, drop.title);
            else if (key == "body") ok = read_text(value, drop.body);
            else if (key == "items") ok = read_items(value, drop.items);
            if (!ok) return std::nullopt;
        }
        return drop;
    }
    if (v.is_array()) {
        if (v.size() > 5) return std::nullopt;
        for (std::size_t k = 0; k < v.size(); ++k) {
            bool ok = true;
            switch (k) {
                case 0: ok = read_version(v[k], drop.version); break;
                case 1: ok = read_text(v[k], drop.kind); break;
                case 2: ok = read_text(v[k], drop.title); break;
                case 3: ok = read_text(v[k], drop.body); break;
                default: ok = read_items(v[k], drop.items); break;
            }
            if (!ok) return std::nullopt;
        }
        return drop;
    }
    return std::nullopt;
}

inline bool same_item(const RawItem& a, const Item& b) {
    return a.kind == b.kind && a.title == b.title && a.body == b.body;
}

inline bool same_drop(const RawDrop& a, const Drop& b) {
    if (a.version != b.version || a.kind != b.kind || a.title != b.title || a.body != b.body) return false;
    if (a.items.has_value() != b.items.has_value()) return false;
    if (!a.items) return true;
    if (a.items->size() != b.items->size()) return false;
    for (std::size_t k = 0; k < a.items->size(); ++k)
        if (!same_item((*a.items)[k], (*b.items)[k])) return false;
    return true;
}

// Whether both readers answer the same for this text: both refuse it, or
// both take it with the same fields.
inline bool readers_agree(std::string_view text) {
    const auto fast = parse_raw_drop(text);
    const auto plain = read_raw_drop(text);
    if (fast.ok() != plain.has_value()) return false;
    return !plain || same_drop(*fast, *plain);
}

}  // namespace zelk::inbox::reference
