#include "lib/dispatcher.hpp"

#include "agent_inbox/commands.hpp"
#include "commands/clipboard_commands.hpp"
#include "platform/args.hpp"
#include "platform/runtime.hpp"
#include "state/window_ops.hpp"
#include "updater/update_check.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace zelk {

using platform::Application;
using platform::CommandCall;

namespace {

using SyncCommand = void (*)(Application&, const CommandCall&);
using TaskCommand = void (*)(Application&, const CommandCall&);

void cmd_check_for_updates(Application& app, const CommandCall& call) {
    bool started = start_update_check(app);
    call.responder->resolve(started ? R"({"ok":true,"started":true})" : R"({"ok":true,"started":false})");
}

void cmd_close_panel(Application& app, const CommandCall& call) {
    hide_panel(app, false);
    call.responder->resolve(ok_json(true));
}

void cmd_get_native_state(Application& app, const CommandCall& call) {
    auto state = app.state<AppState>();
    if (!state) {
        call.responder->resolve(write_native_state(NativeState{}));
        return;
    }
    respond_native_state(*state, *call.responder);
}

// The side the docked panel sits on now: from the window's place on its
// screen, else the saved dock side (right when none is saved).
Side present_side(Application& app) {
    auto state = app.state<AppState>();
    std::optional<Rect> frame;
    std::optional<ScreenRef> screen;
    if (auto window = main_window(app); window && state) {
        frame = current_frame(*state, *window);
        if (frame) {
            Screens screens = current_screens(app);
            screen = pick_screen(*frame, screens.list, screens.main);
        }
    }
    Side saved = Side::Right;
    if (state) {
        std::lock_guard lock(state->window_mutex);
        if (state->window.dock) saved = state->window.dock->side;
    }
    if (!frame || !screen) return saved;
    double fraction = centre_fraction(*frame, screen->work);
    if (fraction < 0.499999999) return Side::Left;
    if (fraction > 0.500000001) return Side::Right;
    return saved;  // centred, or not a number
}

void cmd_set_layout(Application& app, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    auto layout_arg = args.get("layout");
    if (!layout_arg) return call.responder->reject(missing_arg_error(call.name, "layout"));
    std::optional<Layout> layout;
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
    if (other_side && *layout == Layout::Dock) {
        Side now = present_side(app);
        change = switch_layout(app, Layout::Dock, now == Side::Left ? SideChoice::Right : SideChoice::Left,
                               false);
    } else {
        change = switch_layout(app, *layout, SideChoice::Auto, false);
    }
    call.responder->resolve(write_layout_change(change));
}

void cmd_set_shortcut(Application& app, const CommandCall& call) {
    Args args = Args::parse(call.args_json);
    std::string text;
    auto accelerator = args.get("accelerator");
    auto shortcut = args.get("shortcut");
    if (accelerator && !accelerator->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "accelerator", "expected a string"));
    if (shortcut && !shortcut->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "shortcut", "expected a string"));
    if (accelerator)
        text = accelerator->get<std::string>();
    else if (shortcut)
        text = shortcut->get<std::string>();
    ShortcutResult r = apply_shortcut(app, text);
    std::string out = r.ok ? "{\"ok\":true" : "{\"ok\":false";
    if (r.shortcut) out += ",\"shortcut\":" + nlohmann::json(*r.shortcut).dump();
    if (r.error) out += ",\"error\":" + nlohmann::json(*r.error).dump();
    out += "}";
    call.responder->resolve(std::move(out));
}

struct SyncEntry {
    std::string_view name;
    SyncCommand run;
};

constexpr std::array<SyncEntry, 9> kSync = {{
    {"anim_ready", anim_ready},
    {"bar_press", bar_press},
    {"check_for_updates", cmd_check_for_updates},
    {"close_panel", cmd_close_panel},
    {"get_native_state", cmd_get_native_state},
    {"restore_from_shrink", restore_from_shrink},
    {"set_appearance_mode", set_appearance_mode},
    {"set_layout", cmd_set_layout},
    {"set_shortcut", cmd_set_shortcut},
}};

struct TaskEntry {
    std::string_view name;
    TaskCommand run;
};

constexpr std::array<TaskEntry, 4> kTasks = {{
    {"read_clipboard_text", read_clipboard_text},
    {"save_file", save_file},
    {"write_clipboard_png", write_clipboard_png},
    {"write_clipboard_text", write_clipboard_text},
}};

// Names are compared whole, byte for byte: length first, then the bytes.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Starts a clipboard or file command as a task. A task that throws or
// forgets to answer rejects the call.
void spawn_command(Application& app, CommandCall call, TaskCommand run) {
    app.runtime().spawn([&app, call = std::move(call), run] {
        try {
            run(app, call);
        } catch (const std::exception& e) {
            call.responder->reject(std::string("command ") + call.name + " failed: " + e.what());
        } catch (...) {
            call.responder->reject(std::string("command ") + call.name + " failed");
        }
        call.responder->reject(std::string("command ") + call.name + " gave no answer");
    });
}

// Starts an Agent Inbox command: the task hands the store work to a
// blocking worker, whose own failure answers `io`.
void spawn_inbox_command(Application& app, CommandCall call, inbox::CommandHandler handler) {
    app.runtime().spawn([&app, call = std::move(call), handler]() mutable {
        app.runtime().spawn_blocking([&app, call = std::move(call), handler] {
            std::string answer;
            try {
                answer = handler(app, Args::parse(call.args_json));
            } catch (...) {
                answer = inbox::kWorkerFailure;
            }
            call.responder->resolve(std::move(answer));
        });
    });
}

}  // namespace

bool dispatch_command(Application& app, CommandCall call) {
    const std::string_view name = call.name;
    for (const auto& entry : kSync) {
        if (!same_name(name, entry.name)) continue;
        entry.run(app, call);
        if (!call.responder->answered())
            call.responder->reject(std::string("command ") + call.name + " gave no answer");
        return true;
    }
    for (const auto& entry : kTasks) {
        if (!same_name(name, entry.name)) continue;
        spawn_command(app, std::move(call), entry.run);
        return true;
    }
    if (auto handler = inbox::find_command(name)) {
        spawn_inbox_command(app, std::move(call), handler);
        return true;
    }
    return false;
}

}  // namespace zelk
