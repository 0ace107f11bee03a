#include "commands/clipboard_read.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"

#include <cstdint>
#include <optional>

namespace zelk {
namespace {

// Decodes the code point at `i` of a text already known to be valid UTF-8
// and moves `i` past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : 1;
    char32_t cp = b0 & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}


}  // namespace

std::string_view clipboard_reason_name(ClipboardReason reason) {
    switch (reason) {
    case ClipboardReason::Empty: return "empty";
    case ClipboardReason::TooLarge: return "too_large";
    case ClipboardReason::Unreadable: return "unreadable";
    }
    return "unreadable";
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        char32_t min;
        if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; min = 0x80; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { extra = 2; min = 0x800; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { extra = 3; min = 0x10000; }
        else return false;
        if (n - i <= extra) return false;
        char32_t cp = b0 & (0x3F >> extra);
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

bool is_blank_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size())
        if (!is_unicode_space(next_code_point(s, i))) return false;
    return true;
}

ClipboardRead classify_clipboard_text(platform::ClipboardText content) {
    using Status = platform::ClipboardText::Status;
    // What a password manager marks as secret is never shown.
    if (content.secret) return ClipboardRead(ClipboardReason::Empty);
    switch (content.status) {
    case Status::Empty:
        return ClipboardRead(ClipboardReason::Empty);
    case Status::TooLarge:
        return ClipboardRead(ClipboardReason::TooLarge);
    case Status::Failed: {
        std::string error = std::move(content.error);
        for (char& c : error)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (contains(error, "not available in the requested format") || contains(error, "clipboard is empty"))
            return ClipboardRead(ClipboardReason::Empty);
        return ClipboardRead(ClipboardReason::Unreadable);
    }
    case Status::Text:
        break;
    }
    if (!is_valid_utf8(content.text)) return ClipboardRead(ClipboardReason::Unreadable);
    // The blank test comes first: white space of any length is "empty".
    if (is_blank_utf8(content.text)) return ClipboardRead(ClipboardReason::Empty);
    if (content.text.size() > kClipboardTextLimit) return ClipboardRead(ClipboardReason::TooLarge);
    return ClipboardRead(std::move(content.text));
}

ClipboardRead read_clipboard(platform::Application& app) {
    return classify_clipboard_text(app.clipboard().read_text());
}

std::string write_clipboard_read(const ClipboardRead& read) {
    ordered_json o;
    o["ok"] = read.ok();
    if (read.ok())
        o["text"] = *read;
    else
        o["reason"] = clipboard_reason_name(read.error());
    return write_compact(o);
}

}  // namespace zelk
