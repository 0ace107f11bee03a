/*
 * Turns the window state into JSON text and back, and repairs what was read. One `describe` per
 * record serves both directions, so key order and the treatment of absent values are set in a
 * single place; `read_value` and `field_text` do the same for the enumerations. Reading takes or
 * refuses the text as a whole and applies no range checks here, so a parsed state must still pass
 * through `sanitize_saved_state` before its rectangles and screens can be relied on.
 */
#include "state/saved_state.hpp"

#include "base/field_table.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

// The window state file's records, described once for reading and writing
// (base/field_table.hpp). Every record refuses a key it does not know.

namespace zelk::platform {

// The visitor `v` is called once per field with the key, a reference to the member and the rule
// for an absent value. The order of the calls is the order of the keys in the file.
template <class V, fields::RecordOf<Rect> R>
void describe(V& v, R& r) {
    v("x", r.x, fields::Always{});
    v("y", r.y, fields::Always{});
    v("w", r.w, fields::Always{});
    v("h", r.h, fields::Always{});
}

constexpr fields::RecordInfo record_info(std::type_identity<Rect>) { return {"Rect", true}; }

}  // namespace zelk::platform

namespace zelk {

using fields::Always;
using fields::NoneWrittenAs;
using fields::NullOr;
using fields::OrNull;
using fields::RecordInfo;
using fields::RecordOf;

namespace {

// An enumeration written as its name.
template <class E>
std::optional<Error> read_name(const json& v, std::string_view field, E& out,
                               std::optional<E> (*parse)(std::string_view)) {
    if (!v.is_string()) return fields::bad_type(field, "a string");
    const auto& name = v.get_ref<const std::string&>();
    auto e = parse(name);
    if (!e) return Error{"unknown name `" + name + "`"};
    // Written only after the name is known, so a failed read leaves `out` as it was.
    out = *e;
    return std::nullopt;
}

}  // namespace

std::optional<Error> read_value(const json& v, std::string_view field, Layout& out) {
    return read_name(v, field, out, parse_layout);
}
std::optional<Error> read_value(const json& v, std::string_view field, Edge& out) {
    return read_name(v, field, out, parse_edge);
}
std::optional<Error> read_value(const json& v, std::string_view field, Side& out) {
    return read_name(v, field, out, parse_side);
}
std::optional<Error> read_value(const json& v, std::string_view field, Appearance& out) {
    return read_name(v, field, out, parse_appearance);
}
const char* field_text(Layout layout) { return layout_name(layout); }
const char* field_text(Edge edge) { return edge_name(edge); }
const char* field_text(Side side) { return side_name(side); }
const char* field_text(Appearance appearance) { return appearance_name(appearance); }

template <class V, RecordOf<ScreenRef> R>
void describe(V& v, R& s) {
    v("name", s.name, OrNull{});
    v("work", s.work, Always{});
}

template <class V, RecordOf<BarSpot> R>
void describe(V& v, R& b) {
    v("edge", b.edge, Always{});
    v("along", b.along, Always{});
    v("screen", b.screen, Always{});
}

template <class V, RecordOf<DockSpot> R>
void describe(V& v, R& d) {
    v("side", d.side, Always{});
    v("screen", d.screen, Always{});
}

// No shortcut stands for the default one, which is what the file says.
template <class V, RecordOf<SavedState> R>
void describe(V& v, R& s) {
    v("layout", s.layout, Always{});
    v("prevLayout", s.prev_layout, Always{});
    v("floatFrame", s.float_frame, OrNull{});
    v("floatScreen", s.float_screen, OrNull{});
    v("bar", s.bar, OrNull{});
    v("dock", s.dock, OrNull{});
    v("shortcut", s.shortcut, NoneWrittenAs<const char*>{kDefaultShortcut});
    v("appearance", s.appearance, NullOr<Appearance>{Appearance::System});
}

constexpr RecordInfo record_info(std::type_identity<ScreenRef>) { return {"ScreenRef", true}; }
constexpr RecordInfo record_info(std::type_identity<BarSpot>) { return {"BarSpot", true}; }
constexpr RecordInfo record_info(std::type_identity<DockSpot>) { return {"DockSpot", true}; }
constexpr RecordInfo record_info(std::type_identity<SavedState>) { return {"SavedState", true}; }

namespace {

// Works on bytes, not characters. The pair C2 85 (U+0085) is refused, while C2 A0 (no-break space)
// and C3 A9 (e acute) pass. A C2 at the very end has no second byte to test and passes.
bool control_free(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Where plain char is signed, a byte such as C2 would be negative and count as below 0x20,
        // refusing names with any non-ASCII letter.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < name.size()) {
            unsigned char d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x80 && d <= 0x9F) return false;
        }
    }
    return true;
}

}  // namespace

SavedState default_saved_state() { return SavedState{}; }

std::optional<SavedState> parse_saved_state(std::string_view text_in) {
    auto v = parse_json_strict(text_in);
    if (!v) return std::nullopt;
    // Well-formed JSON is not enough: the record must match too. Both failures give the same empty
    // result, so the caller can't tell them apart.
    auto read = fields::read_record<SavedState>(*v);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

std::string write_saved_state(const SavedState& s) {
    try {
        // Replacement of bad UTF-8 keeps the writer from throwing on a
        // screen name the desktop gave in another encoding.
        return fields::record_tree<nlohmann::ordered_json>(s).dump(2, ' ', false,
                                                                   nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        // An object without `layout` is refused on reading, so this text comes back as none and
        // not as a half-filled state.
        return "{}";
    }
}

// The bounds are exclusive: a width of 100000 fails, an x of -999999 passes. Negative origins must
// be allowed, since a screen left of or above the main one has them.
bool check_rect(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) &&
           r.w > 0 && r.w < 100000 && r.h > 0 && r.h < 100000 && std::fabs(r.x) < 1000000 &&
           std::fabs(r.y) < 1000000;
}

// A bad work area costs the whole screen, a bad name only the name.
std::optional<ScreenRef> check_screen_ref(const ScreenRef& screen) {
    if (!check_rect(screen.work)) return std::nullopt;
    ScreenRef out;
    out.work = screen.work;
    // The size is in bytes: fifty characters of three bytes each make 150 and lose the name.
    if (screen.name && !screen.name->empty() && screen.name->size() <= 128 && control_free(*screen.name))
        out.name = *screen.name;
    return out;
}

// Each field is judged by itself, so one bad value does not cost the others.
SavedState sanitize_saved_state(SavedState s) {
    if (s.prev_layout == Layout::Shrink) s.prev_layout = Layout::Float;
    // Trimming only serves the blank test: a shortcut that stays keeps its outer spaces, and they
    // count towards the 64 bytes.
    if (s.shortcut && (trim_space(*s.shortcut).empty() || s.shortcut->size() > 64)) s.shortcut.reset();
    if (s.float_frame && !check_rect(*s.float_frame)) s.float_frame.reset();
    if (s.float_screen) s.float_screen = check_screen_ref(*s.float_screen);
    if (s.bar) {
        if (auto screen = check_screen_ref(s.bar->screen)) {
            s.bar->screen = *screen;
            // The finite test has to come before the clamp, which would hand a NaN straight
            // through. So 1.7 becomes 1, -0.2 becomes 0, and NaN or either infinity becomes 0.5.
            s.bar->along = std::isfinite(s.bar->along) ? std::clamp(s.bar->along, 0.0, 1.0) : 0.5;
        } else {
            s.bar.reset();
        }
    }
    if (s.dock) {
        if (auto screen = check_screen_ref(s.dock->screen))
            s.dock->screen = *screen;
        else
            s.dock.reset();
    }
    return s;
}

}  // namespace zelk
