// The window commands' own bodies and the two panel operations several
// callers share: showing the panel and hiding it.
#include "state/window_ops.hpp"

#include "base/args.hpp"
#include "base/json_write.hpp"
#include "platform/platform.hpp"
#include "state/bar_press.hpp"
#include "state/state_saver.hpp"
#include "state/window_native.hpp"

#include <algorithm>
#include <cmath>

namespace zelk {

using platform::Application;
using platform::CommandCall;

std::shared_ptr<platform::Window> main_window(Application& app) { return app.window("main"); }

NativeState snapshot_native_state(AppState& state) {
    // One lock covers the whole copy, so the fields belong to the same moment. Without a bar the
    // edge stays empty, which the JSON writer turns into null.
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
    if (w.bar) s.bar_edge = w.bar->edge;
    return s;
}

void respond_native_state(AppState& state, platform::Responder& responder) {
    responder.resolve(write_native_state(snapshot_native_state(state)));
}

void show_panel(Application& app) {
    auto window = main_window(app);
    if (!window) return;
    auto state = app.state<AppState>();
    bool idle = false, shrunk = false;
    if (state) {
        std::lock_guard lock(state->window_mutex);
        const WindowState& w = state->window;
        // Sampled before the window is shown. With an animation running or pending, or the bar
        // pressed, a shrunk panel is shown and focused but its layout is left to the operation
        // under way.
        idle = !w.animating && !w.bar_pressed && w.pending_animation.state == PendingAnimation::State::None;
        shrunk = w.layout == Layout::Shrink;
    }
    window->show();
    window->unminimize();
    if (state && shrunk && idle) restore_from_shrink_layout(app, *state);
    window->focus();
}

void hide_panel(Application& app, bool silent) {
    auto window = main_window(app);
    // Hiding a panel that is already hidden ends here, so "panel-closed" is not sent a second
    // time.
    if (!window || !window->is_visible()) return;
    if (!silent) app.emit("panel-closed", "null");
    window->hide();
}

void anim_ready(Application& app, AppState& state, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto gen = args.get("gen");
    if (!gen) return call.responder->reject(missing_arg_error(call.name, "gen"));
    // A negative number, a fraction or a string is rejected here, so the conversion to 64 bits
    // below cannot change the value.
    if (!gen->is_number_unsigned())
        return call.responder->reject(
            invalid_arg_error(call.name, "gen", "expected an unsigned 64-bit integer"));
    report_paint(app, state, gen->get<std::uint64_t>());
    call.responder->resolve(ok_json(true));
}

void bar_press(Application& app, AppState& state, const CommandCall& call) {
    call.responder->resolve(ok_json(start_bar_press(app, state)));
}

void restore_from_shrink(Application& app, AppState& state, const CommandCall& call) {
    // The answer names the layout the restore returned, which need not be the one the caller
    // expected.
    Layout after = restore_from_shrink_layout(app, state);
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
    // A missing or non-string mode is a rejected call, but a string that names no appearance is
    // answered with ok false, as is a missing window.
    auto appearance = parse_appearance(mode->get<std::string>());
    auto window = main_window(app);
    if (!appearance || !window) return call.responder->resolve(ok_json(false));
    platform::Theme theme = *appearance == Appearance::Light  ? platform::Theme::Light
                            : *appearance == Appearance::Dark ? platform::Theme::Dark
                                                              : platform::Theme::System;
    // The theme is applied before anything is stored, so a refusal by the window leaves the saved
    // appearance as it was.
    if (!window->set_theme(theme)) return call.responder->resolve(ok_json(false));
    bool changed = false;
    {
        std::lock_guard lock(state.window_mutex);
        // Comparing and storing under the same lock keeps the answer exact when two calls overlap;
        // choosing the current mode again schedules no save.
        changed = state.window.appearance != *appearance;
        state.window.appearance = *appearance;
    }
    if (changed) schedule_save(app);
    // Reuses the stored accessibility flags and forces the event, so the page hears of the new
    // theme even when the glass stays the same.
    apply_appearance(app, false, true);
    ordered_json answer;
    answer["ok"] = true;
    answer["mode"] = appearance_name(*appearance);
    // Asked of the window after the theme is set, so mode "system" still yields a definite "dark"
    // or "light".
    answer["effective"] = window->effective_dark() ? "dark" : "light";
    call.responder->resolve(write_compact(answer));
}

}  // namespace zelk
