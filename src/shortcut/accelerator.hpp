// Global shortcut texts: trimming, parsing an accelerator such as
// "Control+Shift+H" into a platform hot key, and the rules that refuse a
// chord ("invalid", "reserved").
#pragma once

#include "base/result.hpp"
#include "base/text.hpp"
#include "platform/platform.hpp"

#include <array>
#include <string>
#include <string_view>

namespace zelk {


// The key names a parsed hot key can carry, in the form the platform's
// hot-key service maps to keys: letters "A".."Z", digits "0".."9",
// "F1".."F24" and the named keys listed here.
inline constexpr std::array<const char*, 25> kNamedHotKeys = {
    "Space",     "Tab",      "Enter",     "NumpadEnter", "Escape",      "ArrowUp",   "ArrowDown",
    "ArrowLeft", "ArrowRight", "Backquote", "Minus",     "Equal",       "BracketLeft", "BracketRight",
    "Backslash", "Semicolon", "Quote",     "Comma",       "Period",      "Slash",     "Home",
    "End",       "PageUp",    "PageDown",  "Delete"};

// Parses modifier names and one key joined by "+". Modifier names are
// case-insensitive: control or ctrl; alt or option; shift; command, cmd,
// super or meta; commandorcontrol, cmdorctrl, commandorctrl or cmdorcontrol
// (Command, which is Super here). None for an empty part, an unknown key,
// no key or a second key.
std::optional<platform::HotKey> parse_accelerator(std::string_view text);

// A chord that the program or the desktop keeps for itself, by the page's
// table of reserved chords (the same table the page checks with).
bool is_reserved(const platform::HotKey& key);
// The number of rows of that table as read (0 when it could not be read).
std::size_t reserved_rows();

// Why a shortcut is refused: by the rules ("invalid", "reserved") or by the
// desktop, which has the chord taken ("taken").
enum class ShortcutError { Invalid, Reserved, Taken };

// The error's name as the page and the window state hold it.
std::string_view shortcut_error_name(ShortcutError error);

// The saved or asked-for shortcut checked: the parsed hot key, or Invalid
// (not 1 to 64 bytes once trimmed, unparsable, or without Command, Control
// or Option) or Reserved.
Expected<platform::HotKey, ShortcutError> check_accelerator(std::string_view text);

}  // namespace zelk
