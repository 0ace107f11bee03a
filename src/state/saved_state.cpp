#include "state/saved_state.hpp"

#include "base/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

namespace zelk {

using nlohmann::json;

namespace {

struct Refused : std::runtime_error {
    Refused() : std::runtime_error("refused") {}
};

constexpr int kMaxDepth = 128;

// Parses JSON refusing a byte-order mark, nesting deeper than 128 and a key
// given twice in one object.
json parse_strict(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") throw Refused();
    std::vector<std::set<std::string>> keys;
    json::parser_callback_t check = [&keys](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (depth >= kMaxDepth) throw Refused();
                if (event == json::parse_event_t::object_start) keys.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (keys.empty() || !keys.back().insert(parsed.get<std::string>()).second) throw Refused();
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    return value;
}

// The fields of one record, by name, from an object or an array in field
// order. `required` counts the leading fields an array must hold.
struct Fields {
    std::vector<const json*> values;  // null pointer: absent
};

Fields record(const json& v, std::initializer_list<const char*> names) {
    Fields out;
    out.values.assign(names.size(), nullptr);
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            std::size_t i = 0;
            for (const char* n : names) {
                if (it.key() == n) break;
                ++i;
            }
            if (i == names.size()) throw Refused();
            out.values[i] = &it.value();
        }
    } else if (v.is_array()) {
        if (v.size() > names.size()) throw Refused();
        for (std::size_t i = 0; i < v.size(); ++i) out.values[i] = &v[i];
    } else {
        throw Refused();
    }
    return out;
}

const json& required(const Fields& f, std::size_t i) {
    if (!f.values[i]) throw Refused();
    return *f.values[i];
}

// Absent or null reads as none.
const json* optional_field(const Fields& f, std::size_t i) {
    if (!f.values[i] || f.values[i]->is_null()) return nullptr;
    return f.values[i];
}

double number(const json& v) {
    if (!v.is_number()) throw Refused();
    return v.get<double>();
}

std::string text(const json& v) {
    if (!v.is_string()) throw Refused();
    return v.get<std::string>();
}

template <class E>
E enumeration(const json& v, std::optional<E> (*parse)(std::string_view)) {
    auto e = parse(text(v));
    if (!e) throw Refused();
    return *e;
}

Rect read_rect(const json& v) {
    Fields f = record(v, {"x", "y", "w", "h"});
    return Rect{number(required(f, 0)), number(required(f, 1)), number(required(f, 2)),
                number(required(f, 3))};
}

ScreenRef read_screen(const json& v) {
    Fields f = record(v, {"name", "work"});
    ScreenRef s;
    if (const json* name = optional_field(f, 0)) s.name = text(*name);
    s.work = read_rect(required(f, 1));
    return s;
}

BarSpot read_bar(const json& v) {
    Fields f = record(v, {"edge", "along", "screen"});
    BarSpot b;
    b.edge = enumeration<Edge>(required(f, 0), parse_edge);
    b.along = number(required(f, 1));
    b.screen = read_screen(required(f, 2));
    return b;
}

DockSpot read_dock(const json& v) {
    Fields f = record(v, {"side", "screen"});
    DockSpot d;
    d.side = enumeration<Side>(required(f, 0), parse_side);
    d.screen = read_screen(required(f, 1));
    return d;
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
    try {
        json v = parse_strict(text_in);
        Fields f = record(v, {"layout", "prevLayout", "floatFrame", "floatScreen", "bar", "dock",
                              "shortcut", "appearance"});
        SavedState s;
        s.layout = enumeration<Layout>(required(f, 0), parse_layout);
        s.prev_layout = enumeration<Layout>(required(f, 1), parse_layout);
        if (const json* r = optional_field(f, 2)) s.float_frame = read_rect(*r);
        if (const json* r = optional_field(f, 3)) s.float_screen = read_screen(*r);
        if (const json* r = optional_field(f, 4)) s.bar = read_bar(*r);
        if (const json* r = optional_field(f, 5)) s.dock = read_dock(*r);
        if (const json* r = optional_field(f, 6)) s.shortcut = text(*r);
        if (const json* r = optional_field(f, 7)) s.appearance = enumeration<Appearance>(*r, parse_appearance);
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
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
