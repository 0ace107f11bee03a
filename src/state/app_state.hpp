// The application's window state, shared by commands, set-up and threads.
#pragma once

#include "state/window_types.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace zelk {

struct WindowState {
    Layout layout = Layout::Float;
    Layout prev_layout = Layout::Float;
    Appearance appearance = Appearance::System;
    std::optional<Rect> float_frame;
    std::optional<ScreenRef> float_screen;
    std::optional<std::pair<double, double>> last_float_size;
    std::optional<Rect> dock_frame;
    std::optional<DockSpot> dock;
    std::optional<BarSpot> bar;
    std::optional<Edge> bar_edge;
    std::string shortcut = "Control+Shift+H";
    std::optional<std::string> shortcut_error;
    platform::AccessibilityFlags flags;
    bool vibrancy_active = false;
    std::uint64_t anim_gen = 0;
};

// Messages to the state saver thread.
struct SaverMessage {
    enum class Kind { Save, Moved } kind = Kind::Save;
};

struct ScreenCache {
    std::vector<ScreenRef> screens;
    std::optional<ScreenRef> main;
    std::chrono::steady_clock::time_point taken{};
};

struct AppState {
    std::optional<std::filesystem::path> data_dir;
    std::mutex window_mutex;  // the window-state lock
    WindowState window;
    std::mutex screen_mutex;
    ScreenCache screens;
    std::mutex saver_mutex;
    std::function<void(SaverMessage)> saver;  // the saver channel's sending end
};

}  // namespace zelk
