#include "state/saved_state.hpp"

#include "base/json_read.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelk {

namespace {

// Every refusal reads the same to the caller: the whole text is unreadable.
Error refused(std::string why) { return Error{std::move(why)}; }

// The fields of one record, by name, from an object or an array in field
// order.
struct Fields {
    std::vector<const json*> values;  // null pointer: absent
};

Expected<Fields> record(const json& v, std::initializer_list<const char*> names) {
    Fields out;
    out.values.assign(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::size_t i = 0;
            for (const char* n : names) {
                if (it.key() == n) break;
                ++i;
            }
            if (i == names.size()) return refused("unknown key `" + it.key() + "`");
            out.values[i] = &it.value();
        }
    } else if (v.is_array()) {
        if (v.size() > names.size()) return refused("too many values");
        for (std::size_t i = 0; i < v.size(); ++i) out.values[i] = &v[i];
    } else {
        return refused("not an object or an array");
    }
    return out;
}

Expected<const json*> required(const Fields& f, std::size_t i) {
    if (!f.values[i]) return refused("missing field");
    return f.values[i];
}

// Absent or null reads as none.
const json* optional_field(const Fields& f, std::size_t i) {
    if (!f.values[i] || f.values[i]->is_null()) return nullptr;
    return f.values[i];
}

Expected<double> number(const json& v) {
    if (!v.is_number()) return refused("not a number");
    return v.get<double>();
}

Expected<std::string> text(const json& v) {
    if (!v.is_string()) return refused("not a string");
    return v.get<std::string>();
}

template <class E>
Expected<E> enumeration(const json& v, std::optional<E> (*parse)(std::string_view)) {
    ZELK_TRY(name, text(v));
    auto e = parse(name);
    if (!e) return refused("unknown name `" + name + "`");
    return *e;
}

Expected<Rect> read_rect(const json& v) {
    ZELK_TRY(f, record(v, {"x", "y", "w", "h"}));
    Rect r;
    double* parts[] = {&r.x, &r.y, &r.w, &r.h};
    for (std::size_t i = 0; i < 4; ++i) {
        ZELK_TRY(field, required(f, i));
        ZELK_TRY(n, number(*field));
        *parts[i] = n;
    }
    return r;
}

Expected<ScreenRef> read_screen(const json& v) {
    ZELK_TRY(f, record(v, {"name", "work"}));
    ScreenRef s;
    if (const json* name = optional_field(f, 0)) {
        ZELK_TRY(t, text(*name));
        s.name = std::move(t);
    }
    ZELK_TRY(work, required(f, 1));
    ZELK_TRY(rect, read_rect(*work));
    s.work = rect;
    return s;
}

Expected<BarSpot> read_bar(const json& v) {
    ZELK_TRY(f, record(v, {"edge", "along", "screen"}));
    ZELK_TRY(edge, required(f, 0));
    ZELK_TRY(along, required(f, 1));
    ZELK_TRY(screen, required(f, 2));
    BarSpot b;
    ZELK_TRY(e, enumeration<Edge>(*edge, parse_edge));
    ZELK_TRY(a, number(*along));
    ZELK_TRY(sc, read_screen(*screen));
    b.edge = e;
    b.along = a;
    b.screen = std::move(sc);
    return b;
}

Expected<DockSpot> read_dock(const json& v) {
    ZELK_TRY(f, record(v, {"side", "screen"}));
    ZELK_TRY(side, required(f, 0));
    ZELK_TRY(screen, required(f, 1));
    DockSpot d;
    ZELK_TRY(sd, enumeration<Side>(*side, parse_side));
    ZELK_TRY(sc, read_screen(*screen));
    d.side = sd;
    d.screen = std::move(sc);
    return d;
}

// Reads an optional field into `out` through `read`.
template <class T, class Read>
Status read_optional(const Fields& f, std::size_t i, std::optional<T>& out, Read read) {
    const json* v = optional_field(f, i);
    if (!v) return {};
    ZELK_TRY(value, read(*v));
    out = std::move(value);
    return {};
}

Expected<SavedState> read_saved_state(std::string_view text_in) {
    ZELK_TRY(v, parse_json_strict(text_in));
    ZELK_TRY(f, record(v, {"layout", "prevLayout", "floatFrame", "floatScreen", "bar", "dock", "shortcut",
                           "appearance"}));
    ZELK_TRY(layout, required(f, 0));
    ZELK_TRY(prev, required(f, 1));
    SavedState s;
    ZELK_TRY(l, enumeration<Layout>(*layout, parse_layout));
    ZELK_TRY(p, enumeration<Layout>(*prev, parse_layout));
    s.layout = l;
    s.prev_layout = p;
    ZELK_TRY(read_optional(f, 2, s.float_frame, read_rect));
    ZELK_TRY(read_optional(f, 3, s.float_screen, read_screen));
    ZELK_TRY(read_optional(f, 4, s.bar, read_bar));
    ZELK_TRY(read_optional(f, 5, s.dock, read_dock));
    ZELK_TRY(read_optional(f, 6, s.shortcut, text));
    if (const json* a = optional_field(f, 7)) {
        ZELK_TRY(appearance, enumeration<Appearance>(*a, parse_appearance));
        s.appearance = appearance;
    }
    return s;
}

nlohmann::ordered_json write_rect(const Rect& r) {
    nlohmann::ordered_json o;
    o["x"] = r.x;
    o["y"] = r.y;
    o["w"] = r.w;
    o["h"] = r.h;
    return o;
}

nlohmann::ordered_json write_screen(const ScreenRef& s) {
    nlohmann::ordered_json o;
    o["name"] = s.name ? nlohmann::ordered_json(*s.name) : nlohmann::ordered_json(nullptr);
    o["work"] = write_rect(s.work);
    return o;
}

bool control_free(std::string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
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
    auto read = read_saved_state(text_in);
    if (!read) return std::nullopt;
    return std::move(read).value();
}

std::string write_saved_state(const SavedState& s) {
    try {
        using oj = nlohmann::ordered_json;
        oj o;
        o["layout"] = layout_name(s.layout);
        o["prevLayout"] = layout_name(s.prev_layout);
        o["floatFrame"] = s.float_frame ? write_rect(*s.float_frame) : oj(nullptr);
        o["floatScreen"] = s.float_screen ? write_screen(*s.float_screen) : oj(nullptr);
        if (s.bar) {
            oj b;
            b["edge"] = edge_name(s.bar->edge);
            b["along"] = s.bar->along;
            b["screen"] = write_screen(s.bar->screen);
            o["bar"] = std::move(b);
        } else {
            o["bar"] = nullptr;
        }
        if (s.dock) {
            oj d;
            d["side"] = side_name(s.dock->side);
            d["screen"] = write_screen(s.dock->screen);
            o["dock"] = std::move(d);
        } else {
            o["dock"] = nullptr;
        }
        o["shortcut"] = s.shortcut ? oj(*s.shortcut) : oj(kDefaultShortcut);
        o["appearance"] = appearance_name(s.appearance);
        // Replacement of bad UTF-8 keeps the writer from throwing on a
        // screen name the desktop gave in another encoding.
        return o.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "{}";
    }
}

bool check_rect(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) &&
           r.w > 0 && r.w < 100000 && r.h > 0 && r.h < 100000 && std::fabs(r.x) < 1000000 &&
           std::fabs(r.y) < 1000000;
}

std::optional<ScreenRef> check_screen_ref(const ScreenRef& screen) {
    if (!check_rect(screen.work)) return std::nullopt;
    ScreenRef out;
    out.work = screen.work;
    if (screen.name && !screen.name->empty() && screen.name->size() <= 128 && control_free(*screen.name))
        out.name = *screen.name;
    return out;
}

SavedState sanitize_saved_state(SavedState s) {
    if (s.prev_layout == Layout::Shrink) s.prev_layout = Layout::Float;
    if (s.shortcut && (trim_space(*s.shortcut).empty() || s.shortcut->size() > 64)) s.shortcut.reset();
    if (s.float_frame && !check_rect(*s.float_frame)) s.float_frame.reset();
    if (s.float_screen) s.float_screen = check_screen_ref(*s.float_screen);
    if (s.bar) {
        if (auto screen = check_screen_ref(s.bar->screen)) {
            s.bar->screen = *screen;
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
