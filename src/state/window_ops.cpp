// The window operations the shell needs. Layout motion and the bar are kept
// simple here: the panel switches layout at once, without animation.
#include "state/window_ops.hpp"

#include "base/args.hpp"
#include "base/json_write.hpp"
#include "platform/platform.hpp"
#include "state/state_saver.hpp"
#include "state/window_native.hpp"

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

LayoutChange switch_layout(Application& app, AppState& state, Layout layout, SideChoice side,
                           bool /*from_menu*/) {
    LayoutChange change;
    bool changed = false;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        if (w.layout != layout) {
            w.prev_layout = w.layout;
            w.layout = layout;
            changed = true;
        }
        if (layout == Layout::Dock && side != SideChoice::Auto) {
            DockSpot spot = w.dock.value_or(DockSpot{});
            Side chosen = side == SideChoice::Left ? Side::Left : Side::Right;
            changed = changed || !w.dock || w.dock->side != chosen;
            spot.side = chosen;
            w.dock = spot;
        }
        change.layout = w.layout;
        change.prev_layout = w.prev_layout;
        change.bar_edge = w.layout == Layout::Shrink ? w.bar_edge : std::nullopt;
    }
    if (auto window = main_window(app)) {
        set_size_limits(*window, change.layout);
        post_panel_style(app, change.layout);
    }
    if (changed) schedule_save(app);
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

void anim_ready(const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto gen = args.get("gen");
    if (!gen) return call.responder->reject(missing_arg_error(call.name, "gen"));
    if (!gen->is_number_unsigned())
        return call.responder->reject(
            invalid_arg_error(call.name, "gen", "expected an unsigned 64-bit integer"));
    call.responder->resolve(ok_json(true));
}

void bar_press(AppState& state, const CommandCall& call) {
    bool shrunk = false;
    {
        std::lock_guard lock(state.window_mutex);
        shrunk = state.window.layout == Layout::Shrink;
    }
    // Following the pointer belongs to the shrunk bar, which this build does
    // not move; report that no press is followed.
    (void)shrunk;
    call.responder->resolve(ok_json(false));
}

void restore_from_shrink(AppState& state, const CommandCall& call) {
    Layout after = Layout::Float;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        if (w.layout == Layout::Shrink) {
            w.layout = w.prev_layout == Layout::Shrink ? Layout::Float : w.prev_layout;
            w.prev_layout = Layout::Shrink;
        }
        after = w.layout;
    }
    ordered_json answer;
    answer["layout"] = layout_name(after);
    call.responder->resolve(write_compact(answer));
}

void set_appearance_mode(Application& app, AppState& state, const CommandCall& call) {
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
    bool changed = false;
    {
        std::lock_guard lock(state.window_mutex);
        changed = state.window.appearance != *appearance;
        state.window.appearance = *appearance;
    }
    if (changed) schedule_save(app);
    apply_appearance(app, false, true);
    ordered_json answer;
    answer["ok"] = true;
    answer["mode"] = appearance_name(*appearance);
    answer["effective"] = window->effective_dark() ? "dark" : "light";
    call.responder->resolve(write_compact(answer));
}

std::optional<Rect> current_frame(AppState& /*state*/, platform::Window& window) { return window.frame(); }

}  // namespace zelk
