// Set-up, once the event loop is ready: the saved window state becomes the
// live application state, the panel is placed and shown, the global
// shortcut is registered, and the Agent Inbox store and the two background
// threads (state saver, store watcher) are started.
#include "lib/setup.hpp"

#include "commands/clipboard_read.hpp"
#include "lib/store_setup.hpp"
#include "platform/runtime.hpp"
#include "shortcut/accelerator.hpp"
#include "shortcut/shortcut.hpp"
#include "state/placement.hpp"
#include "state/state_saver.hpp"
#include "state/window_events.hpp"
#include "state/window_native.hpp"
#include "state/window_ops.hpp"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace zelk {

using platform::Application;

namespace {

// Long after the page's first paint (under a second), well before anyone
// looks at the program's memory at rest.
constexpr std::chrono::milliseconds kStartTrimDelay{3000};

// A thread that cannot be started stops start-up.
template <class F>
void start_detached(const char* what, F body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "error while setting up the Zelkwork app: could not start the %s: %s\n", what,
                     e.what());
        std::abort();
    }
}

std::shared_ptr<AppState> build_app_state(const std::optional<std::filesystem::path>& data_dir,
                                          const SavedState& saved) {
    auto state = std::make_shared<AppState>();
    state->data_dir = data_dir;
    WindowState& w = state->window;
    w.layout = saved.layout;
    w.prev_layout = saved.prev_layout;
    // The panel never reopens shrunk.
    if (w.layout == Layout::Shrink) {
        w.layout = Layout::Float;
        w.prev_layout = Layout::Float;
    }
    w.appearance = saved.appearance;
    w.float_frame = saved.float_frame;
    if (saved.float_frame) w.last_float_size = std::make_pair(saved.float_frame->w, saved.float_frame->h);
    w.float_screen = saved.float_screen;
    w.bar = saved.bar;
    w.dock = saved.dock;
    w.shortcut = saved.shortcut.value_or(kDefaultShortcut);
    return state;
}

platform::Theme theme_of(Appearance a) {
    switch (a) {
        case Appearance::Light: return platform::Theme::Light;
        case Appearance::Dark: return platform::Theme::Dark;
        case Appearance::System: break;
    }
    return platform::Theme::System;
}

// Steps 7 to 13: the panel's frame, limits, style and look, then shown.
void place_and_show(Application& app, AppState& state, platform::Window& window) {
    PlacementInput in;
    in.screens = current_screens(app);
    Appearance appearance;
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        in.layout = w.layout;
        in.float_frame = w.float_frame;
        in.float_screen = w.float_screen;
        in.dock = w.dock;
        appearance = w.appearance;
    }
    if (!in.screens.main)
        if (auto frame = window.frame()) in.fallback_frame = *frame;
    Placement p = place_main_window(in);
    {
        std::lock_guard lock(state.window_mutex);
        WindowState& w = state.window;
        if (in.layout == Layout::Dock) {
            w.dock = p.dock;
            w.dock_frame = p.dock_frame;
        }
        w.float_frame = p.float_frame;
        w.float_screen = p.float_screen;
        w.last_float_size = std::make_pair(p.float_frame.w, p.float_frame.h);
    }
    set_size_limits(window, in.layout);
    set_window_frame(window, p.window_frame);
    bool floating = in.layout != Layout::Float;
    app.call_on_main([&window, floating] { return set_panel_style(window, floating); });
    window.set_theme(theme_of(appearance));
    apply_appearance(app, /*refresh=*/true, /*force=*/false);
    window.show();
    window.focus();
}

}  // namespace

void setup(Application& app) {
    // 1-3: the saved window state, cleaned; defaults when there is none.
    std::optional<std::filesystem::path> data_dir = app.app_data_dir();
    SavedState saved = default_saved_state();
    if (data_dir)
        if (auto read = read_window_state(*data_dir)) saved = *read;
    saved = sanitize_saved_state(saved);

    // 4: the live state, managed by the shell for the whole run.
    auto state = build_app_state(data_dir, saved);
    state->window.flags = app.accessibility();
    app.manage(state);

    // 5: the state saver.
    auto [sender, receiver] = make_saver_channel();
    {
        std::lock_guard lock(state->saver_mutex);
        state->saver = sender;
    }
    start_detached("state saver thread",
                   [weak = std::weak_ptr<AppState>(state), &clock = app.clock(), &app,
                    receiver = std::make_shared<SaverReceiver>(std::move(receiver))]() mutable {
                       pthread_setname_np(pthread_self(), "state-saver");
                       run_state_worker(std::move(weak), std::move(*receiver), clock, &app);
                   });

    // 6-13: the window.
    if (auto window = main_window(app)) place_and_show(app, *state, *window);

    // 14: the global shortcut.
    std::string shortcut;
    {
        std::lock_guard lock(state->window_mutex);
        shortcut = state->window.shortcut;
    }
    auto registered = register_saved_shortcut(app, shortcut);
    {
        std::lock_guard lock(state->window_mutex);
        if (registered.ok())
            state->window.shortcut_error.reset();
        else
            state->window.shortcut_error = std::string(shortcut_error_name(registered.error()));
    }

    // 15: changes of the accessibility display options reach
    // on_display_options_changed through the shell's hook.

    // 16: the Agent Inbox store. A store that cannot be set up is reported
    // and kept with its root; the program goes on without it.
    store_setup::RootChoice choice = store_setup::resolve_store_root(data_dir);
    if (choice.initialise && choice.root) {
        if (auto status = store_setup::init_store(*choice.root); !status) {
            std::string line = "ZELK Inbox: could not set up the Inbox folder: " +
                               std::string(inbox::error_code_str(status.error())) + "\n";
            std::fputs(line.c_str(), stderr);
            std::fflush(stderr);
        }
        if (choice.record && data_dir) store_setup::record_store_root(*data_dir, *choice.root);
    }
    store_setup::install_store(app, choice.root);

    // 17: the store watcher.
    // Named, like the state saver, so that ps, top and the start-up bench
    // tell its wake-ups from the main thread's.
    start_detached("Inbox watcher thread", [watch = store_setup::store_watcher_task(app)] {
        pthread_setname_np(pthread_self(), "inbox-watcher");
        watch();
    });

    // Start-up reads, parses and builds a good deal that it then drops (the
    // page's first answers, the store's first snapshot on the watcher's
    // thread); once the page has booted, the free pages of every thread's
    // heap go back to the system rather than stay counted against the
    // program for the whole run.
    app.add_timer(kStartTrimDelay, [] { ::malloc_trim(0); });
}

void on_window_event(Application& app, const platform::WindowEvent& event) { handle_window_event(app, event); }

// Shows the panel when it is hidden, minimised, not focused or shrunk, and
// hands the page the clipboard's text; otherwise hides it quietly. Whether
// the panel is in front is read from the window manager's active window,
// which the shortcut's key grab leaves alone (the keyboard focus itself
// moves away for the length of the grab).
void toggle_panel(Application& app) {
    auto window = main_window(app);
    if (!window) return;
    bool away = !window->is_visible() || !window->is_focused() || window->is_minimized();
    auto state = app.state<AppState>();
    bool shrunk = false;
    if (state) {
        std::lock_guard lock(state->window_mutex);
        shrunk = state->window.layout == Layout::Shrink;
    }
    if (!away && !shrunk) {
        hide_panel(app, true);
        return;
    }
    window->show();
    window->unminimize();
    if (state && shrunk) restore_from_shrink_layout(app, *state);
    window->focus();
    // The shortcut arrives on the main thread, which also serves the
    // clipboard: read it from a worker so that the read can wait for the
    // owner's answer (and its secret mark) without blocking the loop.
    app.runtime().spawn([&app] {
        ClipboardRead clip = read_clipboard(app);
        app.emit("shortcut-show", "{\"clip\":" + write_clipboard_read(clip) + "}");
    });
}

void on_global_shortcut(Application& app, const platform::HotKey&) { toggle_panel(app); }

void on_display_options_changed(Application& app) { apply_appearance(app, true, true); }

}  // namespace zelk
