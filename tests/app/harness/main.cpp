// The program the app tests drive: the real GTK shell with the product's
// configuration (policy, capability, window, menu, navigation rule), but a
// small test page from a folder and a test command set in place of the
// product's dispatcher. It reports on standard output, one JSON object per
// line, and takes requests on standard input the same way:
//   {"id":1,"op":"js","code":"return 1 + 1"}   run code in the page
//   {"id":2,"op":"emit","event":"e","payload":"{}"}
//   {"id":3,"op":"clip-write","text":"..."}  {"id":4,"op":"clip-read"}
//   {"id":5,"op":"clip-png"}  {"id":6,"op":"clip-clear"}
//   {"id":7,"op":"hotkey","key":"K","control":true,"alt":true}
//   {"id":8,"op":"monitors"}  {"id":9,"op":"a11y"}  {"id":10,"op":"mouse"}
//   {"id":11,"op":"frame"}  {"id":12,"op":"quit"}
// End of input quits the program. The Agent Inbox commands are the
// product's, on a store under AGENT_INBOX_DATA_ROOT set up as the product
// sets it up.
//
// With ZELK_TEST_PRODUCT set (and the product's page, dist/), the program's
// own hooks run instead of the test ones: set-up, the dispatcher, the
// global shortcut, window and run events. The lines and requests above
// still work, so a test can drive the real window layer from the page.
#include "commands/clipboard_commands.hpp"
#include "commands/file_commands.hpp"
#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/menu.hpp"
#include "lib/nav_guard.hpp"
#include "lib/store_setup.hpp"
#include "lib/run.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/runtime.hpp"
#include "state/app_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace zelk::platform;

namespace {

// Lines come from hooks, request threads and pool workers at once; the lock keeps them from
// mixing.
std::mutex out_mutex;

void say(const json& line) {
    std::lock_guard lock(out_mutex);
    std::string text = line.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is buffered in blocks, so without the flush a test would wait for
    // a line that is still in memory.
    std::fflush(stdout);
}

// Set in main before the shell starts and only read after that, so it needs no lock.
fs::path page_dir;

// Serves the page's files from page_dir. An empty path or "/" becomes "/index.html", and a file
// that cannot be opened gives none. The type comes from the extension, matched in lower case only;
// other extensions are sent as plain bytes.
std::optional<gtk::SchemeAsset> page_asset(std::string_view path) {
    std::string rel(path);
    if (rel == "/" || rel.empty()) rel = "/index.html";
    // Refuses two dots anywhere, so a name such as "a..b.js" is turned down as well.
    if (rel.find("..") != std::string::npos) return std::nullopt;
    // "/js/a.js" becomes page_dir/js/a.js. The leading slash has to go, because joining an
    // absolute path would replace page_dir instead of extending it.
    fs::path file = page_dir / rel.substr(1);
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream body;
    body << in.rdbuf();
    std::string ext = file.extension().string();
    std::string mime = ext == ".html" ? "text/html"
                       : ext == ".js" ? "text/javascript"
                       : ext == ".css" ? "text/css"
                       : ext == ".png" ? "image/png"
                                       : "application/octet-stream";
    return gtk::SchemeAsset{mime, std::make_shared<const std::string>(body.str())};
}

// Splits at each plus sign: "Control+Alt+K" sets control and alt and leaves "K" as the key. A
// later part that is no modifier replaces an earlier one, so "A+B" gives "B". Text with modifiers
// alone, or no text, gives none.
std::optional<HotKey> parse_chord(const std::string& text) {
    HotKey key;
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, '+')) {
        if (part == "Control" || part == "Ctrl") key.control = true;
        else if (part == "Alt" || part == "Option") key.alt = true;
        else if (part == "Shift") key.shift = true;
        else if (part == "Super" || part == "Command" || part == "Cmd") key.super = true;
        else key.key = part;
    }
    if (key.key.empty()) return std::nullopt;
    return key;
}

// Missing fields leave the modifier off and the key empty. Unlike parse_chord it does not turn an
// empty key away, so a test can pass one on to the hotkey layer.
HotKey chord_of(const json& j) {
    HotKey key;
    key.key = j.value("key", "");
    key.control = j.value("control", false);
    key.alt = j.value("alt", false);
    key.shift = j.value("shift", false);
    key.super = j.value("super", false);
    return key;
}

const char* hotkey_error(HotKeyError e) {
    switch (e) {
        case HotKeyError::None: return "none";
        case HotKeyError::Taken: return "taken";
        default: return "unsupported";
    }
}

// All four fields are present whatever the status, so a test can also check that the text is as
// expected after a failure.
json clip_json(const ClipboardText& t) {
    const char* status = t.status == ClipboardText::Status::Text    ? "text"
                         : t.status == ClipboardText::Status::Empty ? "empty"
                         : t.status == ClipboardText::Status::TooLarge ? "too-large"
                                                                    : "failed";
    return json{{"status", status}, {"text", t.text}, {"error", t.error}, {"secret", t.secret}};
}

json rect_json(const Rect& r) { return json{{"x", r.x}, {"y", r.y}, {"w", r.w}, {"h", r.h}}; }

// Calls held on purpose, never answered by the command itself.
std::mutex held_mutex;
// Filled by anim_ready and read by the "held" request, both under held_mutex. The shared pointers
// keep the responders alive after the command returns. Entries are not removed, so their order is
// the order of the calls.
std::vector<std::shared_ptr<Responder>> held;

// Stands in for the product's dispatcher. It reports the call first, so even an unknown name
// leaves a line, then answers at once, from a pool task, or on purpose not at all. True means the
// command was taken; an unknown name gives false.
bool test_command(Application& app, CommandCall call) {
    // Parsing without exceptions: malformed arguments give a discarded value, which is not an
    // object, so set_shortcut below treats them as an empty accelerator.
    auto args = json::parse(call.args_json, nullptr, false);
    say(json{{"event", "command"}, {"name", call.name}});
    // Searching from position 0 only makes this a prefix test. The call is moved away here, so
    // nothing below may run after it.
    if (call.name.rfind("agent_inbox_", 0) == 0) return zelk::dispatch_command(app, std::move(call));
    auto responder = call.responder;
    if (call.name == "get_native_state") {
        responder->resolve(json{{"ok", true}, {"args", args}}.dump());
        return true;
    }
    if (call.name == "check_for_updates") {
        // Answered from a worker thread, later.
        app.runtime().spawn([responder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            responder->resolve(R"({"ok":true,"started":true})");
            // A second answer to the same call, with a different value, so a test can tell which
            // of the two reached the page.
            responder->resolve(R"({"ok":true,"started":"twice"})");
        });
        return true;
    }
    if (call.name == "write_clipboard_text" || call.name == "read_clipboard_text" ||
        call.name == "write_clipboard_png" || call.name == "save_file") {
        // The product's own clipboard and file commands, run as tasks as the
        // dispatcher runs them.
        auto run = call.name == "read_clipboard_text"    ? zelk::read_clipboard_text
                   : call.name == "write_clipboard_text" ? zelk::write_clipboard_text
                   : call.name == "write_clipboard_png"  ? zelk::write_clipboard_png
                                                         : zelk::save_file;
        // The task may run after this function has returned, so it holds its own copy of the call,
        // and with it the responder.
        app.runtime().spawn([&app, call, run] { run(app, call); });
        return true;
    }
    if (call.name == "set_shortcut") {
        std::string text = args.is_object() ? args.value("accelerator", "") : "";
        // Registers the chord on a worker and answers with the accelerator as it was given. Text
        // that parse_chord rejects gives "invalid"; a chord in use gives "taken". A chord set by
        // an earlier call is not unregistered here.
        app.runtime().spawn([&app, responder, text] {
            auto chord = parse_chord(text);
            if (!chord) return responder->resolve(R"({"ok":false,"error":"invalid"})");
            HotKeyError e = app.hotkeys().register_key(*chord);
            if (e == HotKeyError::None) responder->resolve(json{{"ok", true}, {"shortcut", text}}.dump());
            else responder->resolve(json{{"ok", false}, {"error", hotkey_error(e)}}.dump());
        });
        return true;
    }
    if (call.name == "close_panel") {
        // Dropped without an answer: the shell must still answer the page.
        return true;
    }
    if (call.name == "anim_ready") {
        std::lock_guard lock(held_mutex);
        held.push_back(responder);
        return true;
    }
    return false;
}

// Carries out one request and replies with its id. Requests run on separate threads, so replies
// can come in another order than the requests, and the id is what matches them. A request without
// an id gets null.
void handle_request(Application& app, const json& req) {
    json id = req.value("id", json());
    std::string op = req.value("op", "");
    // Holds the id by value because the "js" callback can use this after handle_request has
    // returned.
    auto reply = [id](json body) {
        body["id"] = id;
        say(body);
    };
    if (op == "js") {
        // The reply comes from the callback once the code has finished; a false result here means
        // there was no page to run it in.
        bool ok = gtk::evaluate_in_page(app, "main", req.value("code", ""), [reply](bool ok, std::string text) {
            if (ok) reply(json{{"ok", true}, {"value", json::parse(text, nullptr, false)}});
            else reply(json{{"ok", false}, {"error", text}});
        });
        if (!ok) reply(json{{"ok", false}, {"error", "no page"}});
    } else if (op == "emit") {
        // The payload is JSON text inside a string, not a nested object; without one the page gets
        // null.
        reply(json{{"ok", app.emit(req.value("event", ""), req.value("payload", "null"))}});
    } else if (op == "clip-write") {
        reply(json{{"ok", app.clipboard().write_text(req.value("text", ""))}});
    } else if (op == "clip-read") {
        reply(json{{"ok", true}, {"value", clip_json(app.clipboard().read_text())}});
    } else if (op == "clip-png") {
        // A 2 by 1 image: one opaque red pixel and one half-transparent blue one.
        std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 0, 255, 128};
        // Four bytes per pixel, so 2 by 1 pixels need exactly these eight.
        reply(json{{"ok", app.clipboard().write_image(2, 1, rgba)}});
    } else if (op == "clip-clear") {
        reply(json{{"ok", app.clipboard().clear()}});
    } else if (op == "hotkey") {
        reply(json{{"ok", true}, {"value", hotkey_error(app.hotkeys().register_key(chord_of(req)))}});
    } else if (op == "unhotkey") {
        app.hotkeys().unregister_key(chord_of(req));
        // The value is whether the chord is still registered, so false is the expected result.
        reply(json{{"ok", true}, {"value", app.hotkeys().is_registered(chord_of(req))}});
    } else if (op == "monitors") {
        json list = json::array();
        for (const auto& m : app.monitors())
            list.push_back(json{{"name", m.name}, {"frame", rect_json(m.frame)}, {"work", rect_json(m.work)},
                                {"scale", m.scale}, {"primary", m.primary}});
        reply(json{{"ok", true}, {"value", list}});
    } else if (op == "a11y") {
        auto f = app.accessibility();
        reply(json{{"ok", true},
                   {"value", json{{"reduceMotion", f.reduce_motion},
                                  {"increaseContrast", f.increase_contrast},
                                  {"reduceTransparency", f.reduce_transparency}}}});
    } else if (op == "mouse") {
        auto m = app.mouse();
        reply(json{{"ok", true}, {"value", json{{"x", m.x}, {"y", m.y}, {"leftDown", m.left_down}}}});
    } else if (op == "frame") {
        auto win = app.window("main");
        auto f = win ? win->frame() : std::nullopt;
        // A missing window and a window without a frame both give ok false and a null value.
        reply(json{{"ok", bool(f)},
                   {"value", f ? rect_json(*f) : json()},
                   {"visible", win && win->is_visible()}});
    } else if (op == "show" || op == "hide" || op == "focus") {
        auto win = app.window("main");
        bool ok = win && (op == "show" ? win->show() : op == "hide" ? win->hide() : win->focus());
        // Visibility and focus are read back after the action, whether or not it succeeded.
        reply(json{{"ok", ok}, {"visible", win && win->is_visible()}, {"focused", win && win->is_focused()}});
    } else if (op == "set-frame") {
        auto win = app.window("main");
        Rect r{req.value("x", 0.0), req.value("y", 0.0), req.value("w", 0.0), req.value("h", 0.0)};
        reply(json{{"ok", win && win->set_frame(r)}});
    } else if (op == "message") {
        MessageDialogRequest m;
        m.title = req.value("title", "Question");
        m.message = req.value("message", "");
        m.buttons = req.value("buttons", std::vector<std::string>{"Yes", "No"});
        // Holds this request's thread until the dialog is answered, while other requests go on. No
        // answer is reported as null.
        auto answer = app.dialogs().message(m);
        reply(json{{"ok", true}, {"value", answer ? json(*answer) : json()}});
    } else if (op == "theme") {
        auto win = app.window("main");
        std::string name = req.value("theme", "system");
        // Any name other than "dark" or "light" selects the system theme.
        Theme theme = name == "dark" ? Theme::Dark : name == "light" ? Theme::Light : Theme::System;
        bool ok = win && win->set_theme(theme);
        // Reports the appearance in effect, not the one asked for, which shows what "system" came
        // to.
        reply(json{{"ok", ok}, {"value", win && win->effective_dark()}});
    } else if (op == "save") {
        SaveDialogRequest r;
        r.title = req.value("title", "Save");
        r.default_name = req.value("name", "");
        r.filter_name = "Text";
        r.extensions = {"txt"};
        auto result = app.dialogs().save_file(r);
        // Cancelling is a normal outcome: ok stays true, and the "cancelled" field and a null path
        // tell it apart.
        reply(json{{"ok", true},
                   {"value", json{{"cancelled", result.cancelled},
                                  {"path", result.path ? json(result.path->string()) : json()}}}});
    } else if (op == "held") {
        json answered = json::array();
        std::lock_guard lock(held_mutex);
        // Gives one boolean per held call, oldest first: two calls still waiting give
        // [false,false].
        for (auto& r : held) answered.push_back(r->answered());
        reply(json{{"ok", true}, {"value", answered}});
    } else if (op == "quit") {
        // The reply goes out before quitting, since the process may end before a later line is
        // written.
        reply(json{{"ok", true}});
        app.quit();
    } else {
        reply(json{{"ok", false}, {"error", "unknown op"}});
    }
}

// Runs on its own thread, because reading standard input blocks. A test process that dies closes
// the pipe, which ends the loop and so the program.
void read_requests(Application* app) {
    std::string line;
    while (std::getline(std::cin, line)) {
        auto req = json::parse(line, nullptr, false);
        // Malformed JSON and values such as arrays or numbers are skipped without a reply.
        if (!req.is_object()) continue;
        // Each request on a thread of its own: some of them wait.
        std::thread([app, req] { handle_request(*app, req); }).detach();
    }
    app->quit();
}

const char* run_event_name(RunEventKind kind) {
    switch (kind) {
        case RunEventKind::Ready: return "ready";
        case RunEventKind::Exit: return "exit";
        case RunEventKind::ExitRequested: return "exit-requested";
        case RunEventKind::Reopen: return "reopen";
    }
    // Reached only by a value outside the enum. With no default in the switch, the compiler can
    // warn when a new kind is not handled.
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    // A folder given as an argument wins over the environment variable.
    const char* dir = argc > 1 ? argv[1] : std::getenv("ZELK_TEST_PAGE");
    if (!dir) {
        std::fprintf(stderr, "usage: zelk_app_test PAGE_FOLDER\n");
        return 2;
    }
    // Made absolute so that a later change of working directory does not move the page.
    page_dir = fs::absolute(dir);

    zelk::AppConfig config = zelk::generate_context();
    // Replaces the identifier alone; the rest stays as the product generates it.
    config.identifier = "app.zelkwork.apptest";

    ShellHooks hooks;
    hooks.allow_navigation = zelk::allow_navigation;
    hooks.build_menu = zelk::build_menu;
    hooks.on_menu_event = [](Application&, const std::string& id) { say(json{{"event", "menu"}, {"id", id}}); };
    hooks.on_command = test_command;
    hooks.on_global_shortcut = [](Application&, const HotKey& key) {
        say(json{{"event", "shortcut"}, {"key", key.key}});
    };
    hooks.on_run_event = [](Application&, RunEventKind kind) {
        say(json{{"event", "run"}, {"kind", run_event_name(kind)}});
    };
    hooks.on_window_event = [](Application& app, const WindowEvent& e) {
        // Indexed by the number of the event's kind, so the names must stay in the order of the
        // enum.
        static const char* const kinds[] = {"moved", "resized", "close-requested", "focused", "unfocused", "theme"};
        say(json{{"event", "window"}, {"kind", kinds[int(e.kind)]}, {"frame", rect_json(e.frame)}});
        // As the product does: closing hides.
        if (e.kind == WindowEvent::Kind::CloseRequested)
            if (auto win = app.window(e.label)) win->hide();
    };
    hooks.on_display_options_changed = [](Application& app) {
        auto f = app.accessibility();
        say(json{{"event", "display-options"}, {"reduceMotion", f.reduce_motion}});
    };
    // Prepares the state and the store, shows the window, reports, and only then starts reading
    // requests. Keep that order: a request may need the store or the window.
    hooks.setup = [](Application& app) {
        app.manage(std::make_shared<zelk::AppState>());
        auto store = zelk::store_setup::resolve_store_root(app.app_data_dir());
        // Only a store marked for initialising is set up. If that fails, the root is cleared and
        // install_store is still called, with no root.
        if (store.root && store.initialise && !zelk::store_setup::init_store(*store.root)) store.root.reset();
        zelk::store_setup::install_store(app, store.root);
        auto win = app.window("main");
        // Must be read before show below, so a test can check that the window was created hidden.
        bool hidden_before = win && !win->is_visible();
        if (win) {
            win->show();
            win->focus();
        }
        auto dir = app.app_data_dir();
        say(json{{"event", "setup"},
                 {"dataDir", dir ? dir->string() : ""},
                 {"window", bool(win)},
                 {"hiddenBefore", hidden_before}});
        // Started last, so the "setup" line comes before any reply. The thread is detached because
        // it may still be blocked on input when the program ends.
        std::thread(read_requests, &app).detach();
    };

    // Puts the product's hooks over the ones set above. Navigation and menu building stay, being
    // the product's already.
    if (std::getenv("ZELK_TEST_PRODUCT")) {
        ShellHooks product = zelk::make_shell_hooks();
        hooks.on_menu_event = product.on_menu_event;
        // The wrapper reports the command, then passes it on. It keeps its own copy of the hook,
        // since product ends with this block.
        hooks.on_command = [f = product.on_command](Application& app, CommandCall call) {
            say(json{{"event", "command"}, {"name", call.name}});
            return f(app, std::move(call));
        };
        hooks.on_global_shortcut = [f = product.on_global_shortcut](Application& app, const HotKey& key) {
            say(json{{"event", "shortcut"}, {"key", key.key}});
            f(app, key);
        };
        hooks.on_run_event = [f = product.on_run_event](Application& app, RunEventKind kind) {
            say(json{{"event", "run"}, {"kind", run_event_name(kind)}});
            f(app, kind);
        };
        // Passed on without a wrapper, as are the menu and display option hooks, so these events
        // print no lines in this mode.
        hooks.on_window_event = product.on_window_event;
        hooks.on_display_options_changed = product.on_display_options_changed;
        hooks.setup = [f = product.setup](Application& app) {
            // The product's set-up runs to its end before requests are read, and the test set-up
            // above does not run at all.
            f(app);
            auto dir = app.app_data_dir();
            say(json{{"event", "setup"}, {"dataDir", dir ? dir->string() : ""}, {"window", bool(app.window("main"))}});
            std::thread(read_requests, &app).detach();
        };
    }

    gtk::ShellOptions options;
    options.assets = page_asset;
    // The shell reports a load once the document is parsed; the tests want
    // it complete, with its modules run.
    options.on_page_loaded = [](Application& app, const std::string& uri) {
        // The page waits for its load event only if it is not complete yet, since a listener added
        // after the event would wait forever. The callback ignores the result, so "loaded" is also
        // reported when the code fails.
        gtk::evaluate_in_page(app, "main",
                              "if (document.readyState !== 'complete')"
                              "  await new Promise((r) => addEventListener('load', r, { once: true }));"
                              "return true;",
                              [uri](bool, std::string) { say(json{{"event", "loaded"}, {"uri", uri}}); });
    };
    options.on_page_failed = [](Application&) { say(json{{"event", "page-failed"}}); };
    // Being set is enough, whatever the value: even "0" turns it on.
    options.console_to_stdout = std::getenv("ZELK_TEST_CONSOLE") != nullptr;
    gtk::run_gtk_shell(config, std::move(hooks), std::move(options));
}
