#include "shortcut/accelerator.hpp"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace zelk {

using platform::HotKey;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Alias {
    const char* alias;
    const char* key;
};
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
    if (p.size() == 4 && p.substr(0, 3) == "key") p.remove_prefix(3);
    if (p.size() == 1 && p[0] >= 'a' && p[0] <= 'z')
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    p = part;
    if (p.size() == 6 && p.substr(0, 5) == "digit") p.remove_prefix(5);
    if (p.size() == 1 && p[0] >= '0' && p[0] <= '9') return std::string(p);
    p = part;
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
    bool control, alt, shift, super;
    std::vector<std::string_view> keys;
};

}  // namespace

std::optional<HotKey> parse_accelerator(std::string_view text) {
    HotKey key;
    bool have_key = false;
    std::size_t start = 0;
    while (true) {
        std::size_t plus = text.find('+', start);
        std::string_view raw = text.substr(start, plus == std::string_view::npos ? text.npos : plus - start);
        std::string part = lower(trim_space(raw));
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

bool is_reserved(const HotKey& key) {
    static const Reserved kReserved[] = {
        {false, false, false, true, {"A", "C", "H", "M", "Q", "V", "W", "X", "Z", "Space", "Tab", "1", "2", "3", "4", "5"}},
        {false, false, true, true, {"Z", "3", "4", "5"}},
        {false, true, false, true, {"H", "Escape"}},
        {true, false, false, true, {"Q"}},
        {true, false, false, false, {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", "NumpadEnter", "1", "2", "3", "4", "5"}},
        {false, true, false, false, {"1", "2", "3", "4", "5"}},
    };
    for (const auto& r : kReserved) {
        if (r.control != key.control || r.alt != key.alt || r.shift != key.shift || r.super != key.super)
            continue;
        for (std::string_view k : r.keys)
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
    if (!key || !(key->control || key->alt || key->super)) return ShortcutError::Invalid;
    if (is_reserved(*key)) return ShortcutError::Reserved;
    return *key;
}

}  // namespace zelk
