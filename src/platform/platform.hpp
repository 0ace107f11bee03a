// The platform layer: everything the program needs of the desktop, as
// interfaces. The GTK backend (gtk/) implements it for a real session; the
// fake backend (fake/) implements it in memory for tests. Nothing outside
// src/platform/ includes a toolkit header.
#pragma once

#include "platform/clock.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace zelk::platform {

class Runtime;

// ---------------------------------------------------------------- geometry

// Logical points, top-left origin.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    std::string name;  // stable connector or model name
    Rect frame;        // the whole screen
    Rect work;         // the screen less panels and docks
    double scale = 1;  // device pixels per point
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct MouseState {
    double x = 0, y = 0;    // in points, global
    bool left_down = false;
    bool known = true;      // false: the pointer could not be read
};

// How the web view is pinned while its window moves to a new frame: along
// an axis on which the window shrinks the view keeps its present size and
// is cut by the window; along one on which it grows the view takes its
// final size at once and is uncovered. Either way the page is not laid out
// again at every step. Pinned to the top left corner.
struct WebViewPin {
    bool shrink_w = false, shrink_h = false;
    bool hide = false;               // the page is invisible during the motion
    double target_w = 0, target_h = 0;
    double radius = 22;              // the content's corner radius meanwhile
};

struct AccessibilityFlags {
    bool reduce_transparency = false;
    bool increase_contrast = false;
    bool reduce_motion = false;
    friend bool operator==(const AccessibilityFlags&, const AccessibilityFlags&) = default;
};

enum class Theme { System, Light, Dark };

// How the window sits among others: a floating panel stays above ordinary
// windows, a normal one does not.
enum class WindowLevel { Normal, Floating };

// ------------------------------------------------------------------ window

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;

    // Every call below may be made from any thread: the backend carries it
    // to the main thread (waiting at most three seconds for an answer) and
    // reports failure as false or none.
    virtual std::optional<Rect> frame() = 0;
    virtual bool set_frame(const Rect& frame) = 0;
    virtual bool show() = 0;
    virtual bool hide() = 0;
    virtual bool focus() = 0;
    virtual bool unminimize() = 0;
    // Shown and not minimised. Answered at once on the calling thread from
    // the state the main thread last saw, without waiting on that thread.
    virtual bool is_visible() = 0;
    // Blocks the calling thread (never the main thread) until the window is
    // visible, or for at most `limit`; answers whether it is visible. A
    // window that cannot be waited on answers at once.
    virtual bool wait_visible(std::chrono::milliseconds limit) {
        (void)limit;
        return is_visible();
    }
    virtual bool is_focused() = 0;
    virtual bool is_minimized() = 0;
    virtual bool set_theme(Theme theme) = 0;
    virtual std::optional<Theme> theme() = 0;
    // The light or dark look the window shows now (the system's when the
    // theme follows the system).
    virtual bool effective_dark() = 0;
    virtual bool set_resizable(bool resizable) = 0;
    virtual bool set_min_size(double w, double h) = 0;
    virtual bool set_opacity(double opacity) = 0;
    virtual bool set_level(WindowLevel level) = 0;
    // Glass behind the transparent parts of the page; false when the
    // desktop cannot show it.
    virtual bool set_glass(bool on) = 0;
    // Starts a move of the window by the pointer (the page's drag region).
    virtual bool start_dragging() = 0;

    // ---- the web view around window motions (false when not done)
    virtual bool prepare_web_view(const WebViewPin& /*pin*/) { return false; }
    // The web view fills the window again and is shown (fading in over
    // 0.14 s when animated); the content's motion corners are switched off.
    virtual bool restore_web_view(bool /*animated*/) { return false; }
    virtual bool fade_in_web_view() { return false; }
    // Sets the web view's opacity at once.
    virtual bool set_web_view_opacity(double /*opacity*/) { return false; }
    virtual bool set_content_corners(double /*radius*/, bool /*on*/) { return false; }
    // The person is resizing the window (or holding the left button).
    virtual bool in_live_resize() { return false; }
};

// --------------------------------------------------------------- clipboard

struct ClipboardText {
    // TooLarge: the owner offers more text than any read takes in.
    enum class Status { Text, Empty, TooLarge, Failed };
    Status status = Status::Empty;
    std::string text;          // UTF-8 as the clipboard owner gave it (Text)
    std::string error;         // the backend's description (Failed)
    bool secret = false;       // marked as secret by a password manager
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual ClipboardText read_text() = 0;
    virtual bool write_text(const std::string& text) = 0;
    // RGBA8 pixels, row after row, no padding.
    virtual bool write_image(std::uint32_t width, std::uint32_t height,
                             const std::vector<std::uint8_t>& rgba) = 0;
    virtual bool clear() = 0;
};

// ----------------------------------------------------------------- dialogs

struct SaveDialogRequest {
    std::string title;
    std::string default_name;
    std::string filter_name;               // e.g. "PNG image"
    std::vector<std::string> extensions;   // without the dot
    // The label of the window the dialog is modal to; empty for the main one.
    std::string parent;
};

struct SaveDialogResult {
    bool cancelled = false;
    std::optional<std::filesystem::path> path;  // set when chosen
};

struct MessageDialogRequest {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // the first is the default
    bool warning = false;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Both block the calling thread (never the main thread) until the person
    // answers; the dialog itself runs on the main thread.
    virtual SaveDialogResult save_file(const SaveDialogRequest& request) = 0;
    // The index of the pressed button, or none when the dialog was closed.
    virtual std::optional<std::size_t> message(const MessageDialogRequest& request) = 0;
};

// ----------------------------------------------------------------- hot keys

// One key chord in the toolkit-neutral form the shortcut code produces.
struct HotKey {
    std::string key;   // a key name: "A".."Z", "0".."9", "F1".., "Space", ...
    bool control = false;
    bool alt = false;      // Option
    bool shift = false;
    bool super = false;    // Command
    friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class HotKeyError { None, Taken, Unsupported };

class HotKeys {
public:
    virtual ~HotKeys() = default;
    virtual HotKeyError register_key(const HotKey& key) = 0;
    virtual void unregister_key(const HotKey& key) = 0;
    virtual bool is_registered(const HotKey& key) = 0;
};

// -------------------------------------------------------------- web view IPC

// The answer slot of one command call from the page. It is answered exactly
// once: the first resolve or reject wins, later ones are dropped. Safe to use
// from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    void resolve(std::string json) {
        if (!answered_.exchange(true)) deliver_resolve(std::move(json));
    }
    void reject(std::string message) {
        if (!answered_.exchange(true)) deliver_reject(std::move(message));
    }
    bool answered() const { return answered_.load(); }

protected:
    virtual void deliver_resolve(std::string json) = 0;
    virtual void deliver_reject(std::string message) = 0;

private:
    std::atomic<bool> answered_{false};
};

struct CommandCall {
    std::string name;
    std::string args_json;        // the argument object as the page sent it
    std::string window_label;     // the calling window
    std::shared_ptr<Responder> responder;
};

// ------------------------------------------------------------- application

enum class RunEventKind { Ready, Exit, ExitRequested, Reopen };

struct WindowEvent {
    enum class Kind { Moved, Resized, CloseRequested, Focused, Unfocused, ThemeChanged, ScaleFactorChanged };
    std::string label;
    Kind kind = Kind::Moved;
    Rect frame;
    bool focused = false;
};

struct MenuItem {
    enum class Kind { Own, Separator, About, Hide, HideOthers, ShowAll, Quit,
                      Undo, Redo, Cut, Copy, Paste, SelectAll };
    Kind kind = Kind::Own;
    std::string id;          // own items only
    std::string text;
    std::string accelerator; // e.g. "CmdOrCtrl+W"; empty for none
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

struct AboutInfo {
    std::string name;
    std::string version;
    std::string comment;
};

struct Menu {
    std::vector<Submenu> submenus;
    AboutInfo about;
};

class Application;

// What the program gives the shell: its callbacks, each called on the main
// thread except where said otherwise.
struct ShellHooks {
    std::function<bool(std::string_view url)> allow_navigation;
    std::function<void(Application&, const HotKey&)> on_global_shortcut;
    std::function<Menu(Application&)> build_menu;
    std::function<void(Application&, const std::string& id)> on_menu_event;
    std::function<void(Application&)> setup;
    std::function<void(Application&, const WindowEvent&)> on_window_event;
    // Handles one allowed command call; false when the name is unknown.
    std::function<bool(Application&, CommandCall)> on_command;
    std::function<void(Application&, RunEventKind)> on_run_event;
    // The system's accessibility display options changed.
    std::function<void(Application&)> on_display_options_changed;
};

class Application {
public:
    virtual ~Application() = default;

    // ---- main thread
    virtual bool is_main_thread() const = 0;
    // Posts fn to the main thread's event loop; false (fn dropped) when the
    // loop is gone.
    virtual bool post_to_main(std::function<void()> fn) = 0;
    // Runs fn on the main thread and waits for it: inline when called there,
    // else posted and awaited for at most `timeout`. None when it did not run
    // in time (a late run is harmless: the slot is shared).
    template <class F>
    auto call_on_main(F fn, std::chrono::milliseconds timeout = std::chrono::seconds(3))
        -> std::optional<decltype(fn())>;
    // A one-shot timer on the main thread; returns its id.
    virtual std::uint64_t add_timer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancel_timer(std::uint64_t id) = 0;

    // ---- windows and the page
    virtual std::shared_ptr<Window> window(const std::string& label) = 0;
    // Sends an event to every page of the application; false on failure.
    virtual bool emit(const std::string& event, const std::string& payload_json) = 0;

    // ---- desktop
    virtual std::vector<Monitor> monitors() = 0;
    virtual MouseState mouse() = 0;
    virtual AccessibilityFlags accessibility() = 0;
    virtual Clipboard& clipboard() = 0;
    virtual Dialogs& dialogs() = 0;
    virtual HotKeys& hotkeys() = 0;
    // The per-user data folder of the application (created 0700), or none.
    virtual std::optional<std::filesystem::path> app_data_dir() = 0;
    virtual void quit() = 0;

    // ---- asynchronous runtime (worker pool and blocking pool)
    virtual Runtime& runtime() = 0;

    // ---- time: the real clock unless a backend gives its own
    virtual Clock& clock() { return real_clock(); }

    // ---- managed state, one value per type for the whole run
    template <class T> void manage(std::shared_ptr<T> value);
    template <class T> std::shared_ptr<T> state();

private:
    std::mutex managed_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> managed_;
};

}  // namespace zelk::platform

#include "platform/platform_inline.hpp"
