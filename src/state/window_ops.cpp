// The window operations the shell needs. Layout motion, the bar, the glass
// and the shortcut rules are kept simple here: the panel switches layout at
// once, without animation.
#include "state/window_ops.hpp"

#include "platform/args.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

using platform::Application;
using platform::CommandCall;

std::shared_ptr<platform::Window> main_window(Application& app) { return app.window("main"); }

NativeState snapshot_native_state(AppState& state) {
    std::lock_guard lock(state.window_mutex);
    const WindowState& w = state.window;
    NativeState s;
    s.layout = w.layout;
    s.prev_layout = w.prev_layout;
    s.reduce_transparency = w.flags.reduce_transparency;
    s.increase_contrast = w.flags.increase_contrast;
    s.reduce_motion = w.flags.reduce_motion;
    s.vibrancy_active = w.vibrancy_active;
    s.shortcut = w.shortcut;
    s.shortcut_error = w.shortcut_error;
    s.bar_edge = w.layout == Layout::Shrink ? w.bar_edge : std::nullopt;
    return s;
}

void respond_native_state(AppState& state, platform::Responder& responder) {
    responder.resolve(write_native_state(snapshot_native_state(state)));
}

LayoutChange switch_layout(Application& app, Layout layout, SideChoice side, bool /*from_menu*/) {
    auto state = app.state<AppState>();
    LayoutChange change;
    if (!state) return change;
    std::lock_guard lock(state->window_mutex);
    WindowState& w = state->window;
    if (w.layout != layout) {
        w.prev_layout = w.layout;
        w.layout = layout;
    }
    if (layout == Layout::Dock && side != SideChoice::Auto) {
        DockSpot spot = w.dock.value_or(DockSpot{});
        spot.side = side == SideChoice::Left ? Side::Left : Side::Right;
        w.dock = spot;
    }
    change.layout = w.layout;
    change.prev_layout = w.prev_layout;
    change.bar_edge = w.layout == Layout::Shrink ? w.bar_edge : std::nullopt;
    return change;
}

void show_panel(Application& app) {
    auto window = main_window(app);
    if (!window) return;
    if (auto state = app.state<AppState>()) {
        std::lock_guard lock(state->window_mutex);
        if (state->window.layout == Layout::Shrink) {
            state->window.layout = state->window.prev_layout == Layout::Shrink ? Layout::Float
                                                                                : state->window.prev_layout;
            state->window.prev_layout = Layout::Shrink;
        }
    }
    window->show();
    window->unminimize();
    window->focus();
}

void hide_panel(Application& app, bool silent) {
    auto window = main_window(app);
    if (!window || !window->is_visible()) return;
    if (!silent) app.emit("panel-closed", "null");
    window->hide();
}

void anim_ready(Application& /*app*/, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto gen = args.get("gen");
    if (!gen) return call.responder->reject(missing_arg_error(call.name, "gen"));
    if (!gen->is_number_unsigned())
        return call.responder->reject(
            invalid_arg_error(call.name, "gen", "expected an unsigned 64-bit integer"));
    call.responder->resolve(ok_json(true));
}

void bar_press(Application& app, const CommandCall& call) {
    auto state = app.state<AppState>();
    bool shrunk = false;
    if (state) {
        std::lock_guard lock(state->window_mutex);
        shrunk = state->window.layout == Layout::Shrink;
    }
    // Following the pointer belongs to the shrunk bar, which this build does
    // not move; report that no press is followed.
    (void)shrunk;
    call.responder->resolve(ok_json(false));
}

void restore_from_shrink(Application& app, const CommandCall& call) {
    Layout after = Layout::Float;
    if (auto state = app.state<AppState>()) {
        std::lock_guard lock(state->window_mutex);
        WindowState& w = state->window;
        if (w.layout == Layout::Shrink) {
            w.layout = w.prev_layout == Layout::Shrink ? Layout::Float : w.prev_layout;
            w.prev_layout = Layout::Shrink;
        }
        after = w.layout;
    }
    call.responder->resolve(std::string("{\"layout\":\"") + layout_name(after) + "\"}");
}

void set_appearance_mode(Application& app, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto mode = args.get("mode");
    if (!mode) return call.responder->reject(missing_arg_error(call.name, "mode"));
    if (!mode->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "mode", "expected a string"));
    auto appearance = parse_appearance(mode->get<std::string>());
    auto window = main_window(app);
    if (!appearance || !window) return call.responder->resolve(ok_json(false));
    platform::Theme theme = *appearance == Appearance::Light  ? platform::Theme::Light
                            : *appearance == Appearance::Dark ? platform::Theme::Dark
                                                              : platform::Theme::System;
    if (!window->set_theme(theme)) return call.responder->resolve(ok_json(false));
    if (auto state = app.state<AppState>()) {
        std::lock_guard lock(state->window_mutex);
        state->window.appearance = *appearance;
    }
    bool dark = window->effective_dark();
    call.responder->resolve(std::string("{\"ok\":true,\"mode\":\"") + appearance_name(*appearance) +
                            "\",\"effective\":\"" + (dark ? "dark" : "light") + "\"}");
}

ShortcutResult apply_shortcut(Application& app, const std::string& accelerator) {
    std::string text = accelerator;
    auto not_space = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), not_space));
    text.erase(std::find_if(text.rbegin(), text.rend(), not_space).base(), text.end());
    if (text.empty() || text.size() > 64) return {false, std::nullopt, "invalid"};
    if (auto state = app.state<AppState>()) {
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut = text;
        state->window.shortcut_error.reset();
    }
    return {true, text, std::nullopt};
}

std::optional<Rect> current_frame(AppState& /*state*/, platform::Window& window) { return window.frame(); }

Screens current_screens(Application& app) {
    Screens out;
    for (const auto& m : app.monitors()) {
        ScreenRef ref{m.name, m.work};
        out.list.push_back(ref);
        if (m.primary || !out.main) out.main = ref;
    }
    return out;
}

namespace {
double overlap(double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
}
}  // namespace

std::optional<ScreenRef> pick_screen(const Rect& r, const std::vector<ScreenRef>& screens,
                                     const std::optional<ScreenRef>& fallback) {
    double cx = r.x + r.w / 2, cy = r.y + r.h / 2;
    for (const auto& s : screens)
        if (cx >= s.work.x && cx < s.work.x + s.work.w && cy >= s.work.y && cy < s.work.y + s.work.h)
            return s;
    const ScreenRef* best = nullptr;
    double best_area = 0;
    for (const auto& s : screens) {
        double area = overlap(r.x, r.x + r.w, s.work.x, s.work.x + s.work.w) *
                      overlap(r.y, r.y + r.h, s.work.y, s.work.y + s.work.h);
        if (area > best_area) {
            best_area = area;
            best = &s;
        }
    }
    if (best) return *best;
    return fallback;
}

double centre_fraction(const Rect& frame, const Rect& work) {
    double left = frame.x - work.x;
    double right = (work.x + work.w) - (frame.x + frame.w);
    return left / (left + right);
}

void write_window_state(AppState& /*state*/) {}

}  // namespace zelk
