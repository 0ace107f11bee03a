// Reading the clipboard's text for the page: the one rule behind the
// read_clipboard_text command and the global shortcut's "shortcut-show".
#pragma once

#include "base/result.hpp"
#include "platform/platform.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk {

// The most text a read hands to the page, in UTF-8 bytes (2 MiB).
inline constexpr std::size_t kClipboardTextLimit = 2'097'152;

enum class ClipboardReason { Empty, TooLarge, Unreadable };

// One read: the text, or why there is none to hand over.
using ClipboardRead = Expected<std::string, ClipboardReason>;

// "empty", "too_large" or "unreadable".
std::string_view clipboard_reason_name(ClipboardReason reason);

// True when every code point of a valid UTF-8 text is white space (so the
// empty text is blank too).
bool is_blank_utf8(std::string_view text);

// Turns what the clipboard reported into the answer the page sees.
ClipboardRead classify_clipboard_text(platform::ClipboardText content);

// Asks the clipboard afresh and classifies its answer. Safe from any thread;
// the backend carries the read to the main thread itself.
ClipboardRead read_clipboard(platform::Application& app);

// Compact JSON, keys in the order ok, then text or reason.
std::string write_clipboard_read(const ClipboardRead& read);

}  // namespace zelk
