/*
 * Turns a shortcut text into a platform hot key and refuses chords that may not be used.
 * check_accelerator trims and measures the text, parse_accelerator splits it at each plus sign and
 * has key_name translate the part that is no modifier, and is_reserved compares the result with a
 * table parsed from the page's own script. That table is built on first use and only read
 * afterwards. Both sides must spell keys in the same canonical form, because the comparison is
 * exact.
 */
#include "shortcut/accelerator.hpp"

#include "assets/assets.hpp"
#include "base/json_read.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace zelk {

using platform::HotKey;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: std::tolower is undefined for a negative char, which a UTF-8 byte can be.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Alias {
    const char* alias;
    const char* key;
};
// Aliases must be in lower case, since the part is already lowered and is compared exactly. A plus
// sign cannot be one, as it separates the parts.
constexpr Alias kAliases[] = {
    {"esc", "Escape"},         {"escape", "Escape"},         {"return", "Enter"},
    {"enter", "Enter"},        {"numpadenter", "NumpadEnter"}, {"tab", "Tab"},
    {"space", "Space"},        {"up", "ArrowUp"},            {"down", "ArrowDown"},
    {"left", "ArrowLeft"},     {"right", "ArrowRight"},      {"arrowup", "ArrowUp"},
    {"arrowdown", "ArrowDown"}, {"arrowleft", "ArrowLeft"},  {"arrowright", "ArrowRight"},
    {"backquote", "Backquote"}, {"`", "Backquote"},          {"minus", "Minus"},
    {"-", "Minus"},            {"equal", "Equal"},           {"=", "Equal"},
    {"bracketleft", "BracketLeft"}, {"[", "BracketLeft"},    {"bracketright", "BracketRight"},
    {"]", "BracketRight"},     {"backslash", "Backslash"},   {"\\", "Backslash"},
    {"semicolon", "Semicolon"}, {";", "Semicolon"},          {"quote", "Quote"},
    {"'", "Quote"},            {"comma", "Comma"},           {",", "Comma"},
    {"period", "Period"},      {".", "Period"},              {"slash", "Slash"},
    {"/", "Slash"},            {"home", "Home"},             {"end", "End"},
    {"pageup", "PageUp"},      {"pagedown", "PageDown"},     {"delete", "Delete"},
};

// The canonical key name of one part, or empty when it is no key.
std::string key_name(const std::string& part) {
    std::string_view p = part;
    // "keyh" and "h" both give "H". "key5" loses its prefix but fails the letter test, and p is
    // reset below so that it is not then taken as the digit 5.
    if (p.size() == 4 && p.substr(0, 3) == "key") p.remove_prefix(3);
    if (p.size() == 1 && p[0] >= 'a' && p[0] <= 'z')
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    p = part;
    if (p.size() == 6 && p.substr(0, 5) == "digit") p.remove_prefix(5);
    if (p.size() == 1 && p[0] >= '0' && p[0] <= '9') return std::string(p);
    p = part;
    // A lone "f" has already returned as a letter. At most two digits follow, so n stays below
    // 100; "f12" gives "F12", while "f05" and "f25" are refused.
    if (p.size() >= 2 && p.size() <= 3 && p[0] == 'f') {
        int n = 0;
        for (char c : p.substr(1)) {
            if (c < '0' || c > '9') return {};
            n = n * 10 + (c - '0');
        }
        if (p[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
        return {};
    }
    for (const auto& a : kAliases)
        if (part == a.alias) return a.key;
    return {};
}

struct Reserved {
    bool control = false, alt = false, shift = false, super = false;
    std::vector<std::string> keys;
};

// The page's table of reserved chords (js/reserved-chords.js): the JSON
// after its "export default" line, less the closing semicolon.
std::vector<Reserved> parse_reserved(std::string_view module) {
    std::vector<Reserved> out;
    constexpr std::string_view kMarker = "\nexport default\n";
    // The marker must fill a line of its own after an earlier line; without it, or without the
    // final semicolon, the table stays empty.
    std::size_t at = module.find(kMarker);
    if (at == std::string_view::npos) return out;
    std::string_view body = module.substr(at + kMarker.size());
    while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.remove_suffix(1);
    if (body.empty() || body.back() != ';') return out;
    body.remove_suffix(1);
    auto parsed = parse_json_strict(body);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& row : *parsed) {
        // A malformed row is skipped and the rest still count. The contains tests come first
        // because row[...] on a const object needs the name to exist.
        if (!row.is_object() || !row.contains("mods") || !row.contains("keys")) continue;
        Reserved r;
        for (const auto& m : row["mods"]) {
            if (!m.is_string()) continue;
            const std::string& name = m.get_ref<const std::string&>();
            r.control |= name == "ctrl";
            r.alt |= name == "alt";
            r.shift |= name == "shift";
            r.super |= name == "super";
        }
        for (const auto& k : row["keys"])
            if (k.is_string()) r.keys.push_back(k.get<std::string>());
        out.push_back(std::move(r));
    }
    return out;
}

const std::vector<Reserved>& reserved_table() {
    // Initialised once, even when threads race to the first call. A failed lookup or parse is kept
    // too: reserved_rows then gives 0 and no chord counts as reserved.
    static const std::vector<Reserved> table = [] {
        auto asset = assets::find_asset("/js/reserved-chords.js");
        return asset && asset->body ? parse_reserved(*asset->body) : std::vector<Reserved>{};
    }();
    return table;
}

}  // namespace

std::optional<HotKey> parse_accelerator(std::string_view text) {
    HotKey key;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        std::string part = lower(trim_space(raw));
        // Catches empty text, a leading or trailing plus and two in a row: for "ctrl+" start
        // equals the length, where substr gives an empty view instead of throwing.
        if (part.empty()) return std::nullopt;
        if (part == "control" || part == "ctrl") {
            key.control = true;
        } else if (part == "alt" || part == "option") {
            key.alt = true;
        } else if (part == "shift") {
            key.shift = true;
        } else if (part == "command" || part == "cmd" || part == "super" || part == "meta" ||
                   part == "commandorcontrol" || part == "cmdorctrl" || part == "commandorctrl" ||
                   part == "cmdorcontrol") {
            key.super = true;
        } else {
            if (have_key) return std::nullopt;
            key.key = key_name(part);
            if (key.key.empty()) return std::nullopt;
            have_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!have_key) return std::nullopt;
    return key;
}

std::size_t reserved_rows() { return reserved_table().size(); }

bool is_reserved(const HotKey& key) {
    for (const auto& r : reserved_table()) {
        // Modifiers must match exactly, so a row for Control+H does not cover Control+Shift+H.
        if (r.control != key.control || r.alt != key.alt || r.shift != key.shift || r.super != key.super)
            continue;
        for (const auto& k : r.keys)
            if (key.key == k) return true;
    }
    return false;
}

std::string_view shortcut_error_name(ShortcutError error) {
    switch (error) {
        case ShortcutError::Invalid: return "invalid";
        case ShortcutError::Reserved: return "reserved";
        case ShortcutError::Taken: return "taken";
    }
    return "invalid";
}

Expected<HotKey, ShortcutError> check_accelerator(std::string_view text) {
    std::string_view trimmed = trim_space(text);
    if (trimmed.empty() || trimmed.size() > 64) return ShortcutError::Invalid;
    auto key = parse_accelerator(trimmed);
    // Shift alone is not enough: "Shift+H" is Invalid, while "Ctrl+Shift+H" goes on to the
    // reserved test. Taken never comes from here, as the desktop is not asked.
    if (!key || !(key->control || key->alt || key->super)) return ShortcutError::Invalid;
    if (is_reserved(*key)) return ShortcutError::Reserved;
    return *key;
}

}  // namespace zelk
