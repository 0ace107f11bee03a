// The drop file's own JSON reader: one pass over the text that checks it as
// strictly as the store's JSON reader does and keeps only the drop's fields,
// their strings read straight into one buffer that the drop holds (escapes
// resolved), no copy of them made on the way.
//
// It takes exactly the texts the strict reader (base/json_read.hpp, with
// repeated keys refused and the drop's depth limit) takes and whose shape is
// a drop: no byte-order mark, no NUL byte outside an escape, white space of
// space, tab, CR and LF only, well-formed UTF-8 in strings, every escape
// including surrogate pairs, finite numbers, no key twice in any object at
// any depth, at most `kDropMaxDepth` levels of nesting, nothing after the
// value. Nothing is built for the values of keys it does not know; they are
// checked all the same.
#pragma once

#include "agent_inbox/drop/drop_format.hpp"

#include <string_view>

namespace zelk::inbox {

// The drop's fields, or nothing when the text is not JSON or not a drop's
// shape and types. Recursion is bounded by the depth limit.
std::optional<RawDrop> read_raw_drop(std::string_view text);

// What a one-letter JSON escape (the letter after the backslash) stands
// for, or 0 when `letter` starts no such escape ('u' included).
char json_escaped_char(char letter);
// The four hex digits at the start of `s` as a number, or -1.
long json_hex4(std::string_view s);

}  // namespace zelk::inbox
