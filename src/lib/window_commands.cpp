/*
 * Answers window commands from the page: each body takes what it needs from the call's JSON, hands
 * the work to the window, shortcut or update code, and answers through the call's responder.
 * Arguments of the wrong shape are rejected before anything is changed. A well-formed request that
 * cannot be carried out, such as a refused shortcut, is still resolved, with the outcome in the
 * answer.
 */
#include "lib/window_commands.hpp"

#include "base/args.hpp"
#include "base/json_write.hpp"
#include "shortcut/shortcut.hpp"
#include "state/geometry.hpp"
#include "state/window_ops.hpp"
#include "updater/update_check.hpp"

namespace zelk {

using platform::Application;
using platform::CommandCall;

void check_for_updates(Application& app, const CommandCall& call) {
    ordered_json answer;
    // Stays true even when no check was started; only "started" tells the two apart.
    answer["ok"] = true;
    answer["started"] = start_update_check(app);
    call.responder->resolve(write_compact(answer));
}

void close_panel(Application& app, const CommandCall& call) {
    hide_panel(app, false);
    call.responder->resolve(ok_json(true));
}

void get_native_state(AppState& state, const CommandCall& call) { respond_native_state(state, *call.responder); }

namespace {

// The side the docked panel sits on now: from the window's place on its
// screen, else the saved dock side (right when none is saved).
Side present_side(Application& app, AppState& state) {
    std::optional<Rect> frame;
    std::optional<ScreenRef> screen;
    if (auto window = main_window(app)) {
        frame = current_frame(state, *window);
        if (frame) {
            Screens screens = current_screens(app);
            screen = pick_screen(*frame, screens.list, screens.main);
        }
    }
    Side saved = Side::Right;
    {
        // The lock covers just the copy of the saved side and is released before the side is
        // worked out.
        std::lock_guard lock(state.window_mutex);
        if (state.window.dock) saved = state.window.dock->side;
    }
    if (!frame || !screen) return saved;
    return auto_dock_side(*frame, screen->work, saved);
}

}  // namespace

void set_layout(Application& app, AppState& state, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto layout_arg = args.get("layout");
    if (!layout_arg) return call.responder->reject(missing_arg_error(call.name, "layout"));
    std::optional<Layout> layout;
    // The layout may come as a plain string or as an object with exactly one key, so "dock" and
    // {"dock": null} mean the same; the value under the key is not read.
    if (layout_arg->is_string()) {
        layout = parse_layout(layout_arg->get<std::string>());
    } else if (layout_arg->is_object() && layout_arg->size() == 1) {
        layout = parse_layout(layout_arg->begin().key());
    }
    if (!layout)
        return call.responder->reject(
            invalid_arg_error(call.name, "layout", "unknown variant, expected one of float, dock, shrink"));
    bool other_side = false;
    if (auto o = args.get("otherSide")) {
        if (!o->is_boolean())
            return call.responder->reject(invalid_arg_error(call.name, "otherSide", "expected a boolean"));
        other_side = o->get<bool>();
    }
    LayoutChange change;
    // otherSide counts for the dock layout alone; with float or shrink it is ignored. The present
    // side is read before the switch: a panel now on the left asks for Right, otherwise for Left.
    if (other_side && *layout == Layout::Dock) {
        Side now = present_side(app, state);
        change = switch_layout(app, state, Layout::Dock, now == Side::Left ? SideChoice::Right : SideChoice::Left,
                               false);
    } else {
        change = switch_layout(app, state, *layout, SideChoice::Auto, false);
    }
    call.responder->resolve(write_layout_change(change));
}

void set_shortcut(Application& app, AppState& state, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    std::string text;
    auto accelerator = args.get("accelerator");
    auto shortcut = args.get("shortcut");
    // Both spellings are type-checked even though one is used, so a bad "shortcut" is rejected
    // beside a good "accelerator". When both are strings "accelerator" wins; with neither, the
    // empty text goes to apply_shortcut.
    if (accelerator && !accelerator->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "accelerator", "expected a string"));
    if (shortcut && !shortcut->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "shortcut", "expected a string"));
    if (accelerator)
        text = accelerator->get<std::string>();
    else if (shortcut)
        text = shortcut->get<std::string>();
    auto applied = apply_shortcut(app, state, text);
    ordered_json answer;
    answer["ok"] = applied.ok();
    if (applied.ok())
        answer["shortcut"] = *applied;
    else
        answer["error"] = shortcut_error_name(applied.error());
    call.responder->resolve(write_compact(answer));
}

}  // namespace zelk
