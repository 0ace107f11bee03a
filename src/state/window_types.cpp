/*
 * Translates the layout enums to and from their words and writes the window records as JSON. Each
 * enum value is the index of its word in a table, and the same table serves both directions. The
 * record writers use those words and pass the finished object to write_compact.
 */
#include "state/window_types.hpp"

#include "base/json_write.hpp"

#include <cmath>

namespace zelk {

namespace {
template <class E, std::size_t N>
std::optional<E> parse_of(std::string_view text, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i]) return static_cast<E>(i);
    return std::nullopt;
}
// The order of each table must follow its enum in the header: "shrink" at index 2 is
// Layout::Shrink. Reordering one alone would silently change the meaning of words already saved.
const char* const kLayouts[] = {"float", "dock", "shrink"};
const char* const kEdges[] = {"top", "bottom", "left", "right"};
const char* const kSides[] = {"left", "right"};
const char* const kAppearances[] = {"system", "light", "dark"};
}  // namespace

const char* layout_name(Layout l) { return kLayouts[static_cast<int>(l)]; }
std::optional<Layout> parse_layout(std::string_view t) { return parse_of<Layout>(t, kLayouts); }
const char* edge_name(Edge e) { return kEdges[static_cast<int>(e)]; }
std::optional<Edge> parse_edge(std::string_view t) { return parse_of<Edge>(t, kEdges); }
const char* side_name(Side s) { return kSides[static_cast<int>(s)]; }
std::optional<Side> parse_side(std::string_view t) { return parse_of<Side>(t, kSides); }
const char* appearance_name(Appearance a) { return kAppearances[static_cast<int>(a)]; }
std::optional<Appearance> parse_appearance(std::string_view t) {
    return parse_of<Appearance>(t, kAppearances);
}

std::string write_native_state(const NativeState& s) {
    ordered_json o;
    o["layout"] = layout_name(s.layout);
    o["prevLayout"] = layout_name(s.prev_layout);
    o["reduceTransparency"] = s.reduce_transparency;
    o["increaseContrast"] = s.increase_contrast;
    o["reduceMotion"] = s.reduce_motion;
    o["vibrancyActive"] = s.vibrancy_active;
    o["shortcut"] = s.shortcut;
    // An absent value is written as null, so the key is present in every answer.
    o["shortcutError"] = s.shortcut_error ? ordered_json(*s.shortcut_error) : ordered_json(nullptr);
    o["barEdge"] = s.bar_edge ? ordered_json(edge_name(*s.bar_edge)) : ordered_json(nullptr);
    return write_compact(o);
}

std::string write_layout_change(const LayoutChange& c) {
    ordered_json o;
    o["layout"] = layout_name(c.layout);
    o["prevLayout"] = layout_name(c.prev_layout);
    o["barEdge"] = c.bar_edge ? ordered_json(edge_name(*c.bar_edge)) : ordered_json(nullptr);
    o["animGen"] = c.anim_gen ? ordered_json(*c.anim_gen) : ordered_json(nullptr);
    // Unlike the nullable keys above, deferred and size are left out when they do not apply.
    if (c.deferred) o["deferred"] = true;
    if (c.size) {
        // JSON has no infinity or NaN, so a width of 460 with an infinite height becomes 460 and
        // null.
        auto number = [](double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); };
        o["size"] = ordered_json::array({number(c.size->first), number(c.size->second)});
    }
    return write_compact(o);
}

std::string ok_json(bool ok) {
    ordered_json o;
    o["ok"] = ok;
    return write_compact(o);
}

}  // namespace zelk
