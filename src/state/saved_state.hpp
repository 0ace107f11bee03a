// The part of the window state that survives a restart, its JSON form in
// window-state.json, and the rules a read record passes before use.
#pragma once

#include "state/window_types.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

struct SavedState {
    Layout layout = Layout::Float;
    Layout prev_layout = Layout::Float;
    std::optional<Rect> float_frame;
    std::optional<ScreenRef> float_screen;
    std::optional<BarSpot> bar;
    std::optional<DockSpot> dock;
    std::optional<std::string> shortcut;
    Appearance appearance = Appearance::System;
    friend bool operator==(const SavedState&, const SavedState&) = default;
};

// Layout and previous layout float, nothing placed, the default shortcut,
// appearance system.
SavedState default_saved_state();

// Strict reading of the file's text: one JSON object (or an array in field
// order) and nothing but white space after it. An unknown or repeated key,
// a missing `layout` or `prevLayout`, a missing key of a nested record
// (a screen's `name` may be left out), an unknown enumeration text or a
// null where a number belongs makes the whole text unreadable (none).
std::optional<SavedState> parse_saved_state(std::string_view text);

// Pretty JSON, two-space indent, keys in the record's order, numbers that are
// not finite written as null, no line break at the end.
std::string write_saved_state(const SavedState& saved);

// All four numbers finite, 0 < w < 100000, 0 < h < 100000, |x| and |y| below
// 1000000.
bool check_rect(const Rect& rect);
// None when the work area fails check_rect; otherwise the screen, with its
// name dropped unless it is 1 to 128 bytes without control characters.
std::optional<ScreenRef> check_screen_ref(const ScreenRef& screen);

// The loading rules: a previous layout of shrink becomes float; a blank or
// over-long shortcut is dropped; rectangles and screens that fail their
// checks are dropped (a bar or dock spot with its screen); a bar's `along`
// becomes 0.5 when not finite, else is clamped to 0..1.
SavedState sanitize_saved_state(SavedState saved);

}  // namespace zelk
