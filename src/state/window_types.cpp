#include "state/window_types.hpp"

#include <nlohmann/json.hpp>

namespace zelk {

namespace {
template <class E, std::size_t N>
std::optional<E> parse_of(std::string_view text, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (text == names[i]) return static_cast<E>(i);
    return std::nullopt;
}
const char* const kLayouts[] = {"float", "dock", "shrink"};
const char* const kEdges[] = {"top", "bottom", "left", "right"};
const char* const kSides[] = {"left", "right"};
const char* const kAppearances[] = {"system", "light", "dark"};

std::string json_text(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }
std::string number(double v) { return nlohmann::json(v).dump(); }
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
    std::string out;
    out.reserve(128);
    auto flag = [](bool b) { return b ? "true" : "false"; };
    out += "{\"layout\":\"";
    out += layout_name(s.layout);
    out += "\",\"prevLayout\":\"";
    out += layout_name(s.prev_layout);
    out += "\",\"reduceTransparency\":";
    out += flag(s.reduce_transparency);
    out += ",\"increaseContrast\":";
    out += flag(s.increase_contrast);
    out += ",\"reduceMotion\":";
    out += flag(s.reduce_motion);
    out += ",\"vibrancyActive\":";
    out += flag(s.vibrancy_active);
    out += ",\"shortcut\":";
    out += json_text(s.shortcut);
    out += ",\"shortcutError\":";
    out += s.shortcut_error ? json_text(*s.shortcut_error) : "null";
    out += ",\"barEdge\":";
    out += s.bar_edge ? json_text(edge_name(*s.bar_edge)) : "null";
    out += "}";
    return out;
}

std::string write_layout_change(const LayoutChange& c) {
    std::string out;
    out.reserve(128);
    out += "{\"layout\":\"";
    out += layout_name(c.layout);
    out += "\",\"prevLayout\":\"";
    out += layout_name(c.prev_layout);
    out += "\",\"barEdge\":";
    out += c.bar_edge ? json_text(edge_name(*c.bar_edge)) : "null";
    out += ",\"animGen\":";
    out += c.anim_gen ? std::to_string(*c.anim_gen) : "null";
    if (c.deferred) out += ",\"deferred\":true";
    if (c.size) out += ",\"size\":[" + number(c.size->first) + "," + number(c.size->second) + "]";
    out += "}";
    return out;
}

std::string ok_json(bool ok) { return ok ? "{\"ok\":true}" : "{\"ok\":false}"; }

}  // namespace zelk
