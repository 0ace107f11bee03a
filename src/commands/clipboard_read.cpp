/*
 * Turns the clipboard's report into text for the page or a reason for having none, and writes
 * either as JSON. The classifier works only on the report it is given, and its order matters: the
 * secret mark outranks the status, and text is checked for valid encoding, then blankness, then
 * size.
 */
#include "commands/clipboard_read.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"

#include <cstdint>
#include <optional>

namespace zelk {
namespace {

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
    // Reached only by a value outside the enumerators, so every path returns a name.
    return "unreadable";
}

bool is_blank_utf8(std::string_view s) {
    std::size_t i = 0;
    // The decoding call moves `i` on, and it relies on valid UTF-8, so callers must check that
    // first.
    while (i < s.size())
        if (!is_unicode_space(utf8_code_point_at(s, i))) return false;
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
        // Lowers ASCII letters only, so "Clipboard is EMPTY" matches the lower-case phrases below.
        for (char& c : error)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (contains(error, "not available in the requested format") || contains(error, "clipboard is empty"))
            return ClipboardRead(ClipboardReason::Empty);
        return ClipboardRead(ClipboardReason::Unreadable);
    }
    case Status::Text:
        break;
    }
    // Must come before the blank test, which decodes without checking.
    if (!is_valid_utf8(content.text)) return ClipboardRead(ClipboardReason::Unreadable);
    // The blank test comes first: white space of any length is "empty".
    if (is_blank_utf8(content.text)) return ClipboardRead(ClipboardReason::Empty);
    // Counts bytes, not characters: exactly 2,097,152 pass, one more is too large.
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
