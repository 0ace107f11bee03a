// The window's layout records and their answers to the page.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zelk {

// The global shortcut used when none is saved.
inline constexpr const char* kDefaultShortcut = "Control+Shift+H";

enum class Layout { Float, Dock, Shrink };
enum class Edge { Top, Bottom, Left, Right };
enum class Side { Left, Right };
enum class SideChoice { Left, Right, Auto };
enum class Appearance { System, Light, Dark };

const char* layout_name(Layout layout);
std::optional<Layout> parse_layout(std::string_view text);
const char* edge_name(Edge edge);
std::optional<Edge> parse_edge(std::string_view text);
const char* side_name(Side side);
std::optional<Side> parse_side(std::string_view text);
const char* appearance_name(Appearance appearance);
std::optional<Appearance> parse_appearance(std::string_view text);

using platform::Rect;

// A screen, known by the monitor's name (none when it has no usable name)
// and its work area.
struct ScreenRef {
    std::optional<std::string> name;
    Rect work;
    friend bool operator==(const ScreenRef&, const ScreenRef&) = default;
};

struct BarSpot {
    Edge edge = Edge::Top;
    double along = 0.5;
    ScreenRef screen;
    friend bool operator==(const BarSpot&, const BarSpot&) = default;
};

struct DockSpot {
    Side side = Side::Right;
    ScreenRef screen;
    friend bool operator==(const DockSpot&, const DockSpot&) = default;
};

// The answer of get_native_state.
struct NativeState {
    Layout layout = Layout::Float;
    Layout prev_layout = Layout::Float;
    bool reduce_transparency = false;
    bool increase_contrast = false;
    bool reduce_motion = false;
    bool vibrancy_active = false;
    std::string shortcut;
    std::optional<std::string> shortcut_error;
    std::optional<Edge> bar_edge;
};

// The answer of set_layout and the payload of "layout-changed".
struct LayoutChange {
    Layout layout = Layout::Float;
    Layout prev_layout = Layout::Float;
    std::optional<Edge> bar_edge;
    std::optional<std::uint64_t> anim_gen;
    bool deferred = false;
    std::optional<std::pair<double, double>> size;
};

// Compact JSON, keys in the record's order.
std::string write_native_state(const NativeState& state);
std::string write_layout_change(const LayoutChange& change);
// {"ok":true} or {"ok":false}.
std::string ok_json(bool ok);

}  // namespace zelk
