// The GTK backend's own classes. Every GTK, GDK, WebKit and Xlib call in
// here happens on the main thread; the public operations of the platform
// interfaces carry themselves there first.
#pragma once

#include "platform/gtk/gtk_shell.hpp"
#include "platform/platform.hpp"
#include "platform/runtime.hpp"
#include "platform/shell_config.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zelk::platform::gtk {

class GtkApp;
class GtkWin;

// The text of the injected script that defines window.__ZELK_IPC__.
extern const char* const kIpcScript;
// The name of the script message handler the injected script posts to.
inline constexpr const char* kIpcHandler = "zelkIpc";

// True when `uri` is on the app's own origin: the app's scheme with the host
// localhost.
bool on_own_origin(const std::string& scheme, const char* uri);

// The handler of the app's URL scheme; `app` is the GtkApp.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer app);

// Calls a function in the page (`body` with `args` as its named arguments,
// a floating GVariant dictionary) and lets its answer and any error go.
void call_page_function(WebKitWebView* view, const char* body, GVariant* args);

// Hands an image on the clipboard to the page on the paste keys, which
// WebKitGTK's own paste event leaves out (image_paste.cpp).
void supply_pasted_images(WebKitWebView* view);
// The same at once, for the menu's Paste: the clipboard's image, if it holds
// one, goes to the page as a pasted file.
void supply_clipboard_image(WebKitWebView* view);
// Ctrl+V or Shift+Insert.
bool is_paste_key(const GdkEventKey* event);

// ------------------------------------------------------------------ page

class PendingCall;

// The web view of one window with its IPC state: pending calls, event
// listeners and crash recovery. Main thread only.
class WebPage : public std::enable_shared_from_this<WebPage> {
public:
    WebPage(GtkApp& app, GtkWin& win);
    void create();
    WebKitWebView* view() const { return view_; }
    void load(const std::string& url);
    void emit(const std::string& event, const std::string& payload_json);
    // Rejects every call still pending (reload, shutdown).
    void reject_pending(const std::string& why);
    // The answer of one call reaches the page (main thread).
    void answer(std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok,
                const std::string& text);
    void note_button(GdkEventButton* event);
    bool begin_drag();
    // The view is going away (shutdown): nothing more reaches it.
    void close() { failed_ = true; }

private:
    friend struct PageSignals;
    void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
    void handle_shell_command(const std::string& name, const std::string& args_json,
                              const std::shared_ptr<Responder>& responder);
    void on_load_changed(WebKitLoadEvent event);
    void on_terminated(WebKitWebProcessTerminationReason reason);
    void show_failure();

    GtkApp& app_;
    GtkWin& win_;
    WebKitWebView* view_ = nullptr;
    std::string start_url_;
    std::uint64_t next_call_ = 1;
    std::map<std::uint64_t, std::weak_ptr<PendingCall>> pending_;
    struct Listener {
        std::uint64_t id;
        std::string event;
        double handler;
    };
    std::vector<Listener> listeners_;
    std::uint64_t next_listener_ = 1;
    int crashes_ = 0;
    bool failed_ = false;
    // The last press of the pointer on the page, for dragging.
    bool pressed_ = false;
    guint press_button_ = 0;
    double press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
};

// ----------------------------------------------------------------- window

class GtkWin final : public Window {
public:
    GtkWin(GtkApp& app, const WindowConfig& config);
    // Main thread: builds the toplevel and its page, hidden.
    void create(GtkApplication* gapp);
    GtkWidget* widget() const { return window_; }
    // Main thread, at shutdown: destroys the toplevel; later calls do nothing.
    void close();
    WebPage* page() const { return page_.get(); }

    std::string label() const override { return config_.label; }
    std::optional<Rect> frame() override;
    bool set_frame(const Rect& frame) override;
    bool show() override;
    bool hide() override;
    bool focus() override;
    bool unminimize() override;
    bool is_visible() override;
    bool wait_visible(std::chrono::milliseconds limit) override;
    bool is_focused() override;
    bool is_minimized() override;
    bool set_theme(Theme theme) override;
    std::optional<Theme> theme() override;
    bool effective_dark() override;
    bool set_resizable(bool resizable) override;
    bool set_min_size(double w, double h) override;
    bool set_opacity(double opacity) override;
    bool set_level(WindowLevel level) override;
    bool set_glass(bool on) override;
    bool start_dragging() override;
    bool prepare_web_view(const WebViewPin& pin) override;
    bool restore_web_view(bool animated) override;
    bool fade_in_web_view() override;
    bool set_web_view_opacity(double opacity) override;
    bool set_content_corners(double radius, bool on) override;
    bool in_live_resize() override;

private:
    friend struct WinSignals;
    template <class F> auto on_main(F fn) -> decltype(fn());
    Rect frame_now();
    void apply_min_size();
    void report(WindowEvent::Kind kind);
    // Main thread: brings `visible_` up to date.
    void note_visibility();
    // Main thread: the web view follows the holder's size unless pinned.
    void fit_view(int width, int height);
    void set_view_opacity(double opacity);
    void start_fade_in();
    // Main thread: without a compositing manager the corners are cut out
    // of the window (an X shape); with one the page's own transparent
    // corners show.
    void apply_shape();

    GtkApp& app_;
    WindowConfig config_;
    GtkWidget* window_ = nullptr;
    std::shared_ptr<WebPage> page_;
    double min_w_ = 0, min_h_ = 0;
    // A window of fixed size (the shrunk panel) keeps GTK's resizable flag:
    // GTK 3 would take a non-resizable window's size from its content's
    // size request, which the holder never makes, and ignore every resize.
    // Its size is held by equal minimum and maximum hints instead, moved
    // with each frame the program sets.
    bool fixed_size_ = false;
    double fixed_w_ = 0, fixed_h_ = 0;
    Theme theme_ = Theme::System;
    bool minimized_ = false;
    // Shown and not minimised, kept by the main thread as the window
    // changes, so that any thread reads it at once.
    std::atomic<bool> visible_{false};
    // Wakes threads waiting for the window to become visible.
    std::mutex visible_mutex_;
    std::condition_variable visible_changed_;
    Rect reported_{};
    std::optional<Rect> requested_;
    gint64 requested_at_ = 0;
    bool shown_once_ = false;
    Rect hidden_at_{};
    // The web view sits in a holder that never asks for a size of its own,
    // so the view can keep a fixed size while the window moves.
    GtkWidget* holder_ = nullptr;
    bool pinned_ = false;
    double corner_radius_ = 22;
    int shaped_w_ = 0, shaped_h_ = 0;
    double shaped_radius_ = -1;
    bool shaped_ = false;
    guint fade_source_ = 0;
    gint64 fade_start_ = 0;
    double fade_from_ = 1;
};

// -------------------------------------------------------------- services

class GtkClipboardService final : public Clipboard {
public:
    explicit GtkClipboardService(GtkApp& app) : app_(app) {}
    ClipboardText read_text() override;
    bool write_text(const std::string& text) override;
    bool write_image(std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& rgba) override;
    bool clear() override;

private:
    GtkApp& app_;
};

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(GtkApp& app) : app_(app) {}
    SaveDialogResult save_file(const SaveDialogRequest& request) override;
    std::optional<std::size_t> message(const MessageDialogRequest& request) override;

private:
    GtkApp& app_;
};

class X11HotKeys final : public HotKeys {
public:
    explicit X11HotKeys(GtkApp& app) : app_(app) {}
    HotKeyError register_key(const HotKey& key) override;
    void unregister_key(const HotKey& key) override;
    bool is_registered(const HotKey& key) override;
    // Main thread: releases every grab (shutdown).
    void release_all();

    struct Grab {
        HotKey key;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool down = false;
    };

private:
    friend struct HotKeyFilter;
    HotKeyError register_on_main(const HotKey& key);
    void unregister_on_main(const HotKey& key);
    GtkApp& app_;
    std::vector<Grab> grabs_;  // main thread only
    bool filter_installed_ = false;
};

// The X keysym of a key name of the shortcut code ("A", "F5", "Space", ...),
// 0 when there is none.
unsigned long keysym_of(const std::string& key);

// ------------------------------------------------------------ application

class GtkApp final : public Application {
public:
    GtkApp(AppConfig config, ShellHooks hooks, ShellOptions options);

    int run();

    bool is_main_thread() const override;
    bool post_to_main(std::function<void()> fn) override;
    std::uint64_t add_timer(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel_timer(std::uint64_t id) override;
    std::shared_ptr<Window> window(const std::string& label) override;
    bool emit(const std::string& event, const std::string& payload_json) override;
    std::vector<Monitor> monitors() override;
    MouseState mouse() override;
    AccessibilityFlags accessibility() override;
    Clipboard& clipboard() override { return clipboard_; }
    Dialogs& dialogs() override { return dialogs_; }
    HotKeys& hotkeys() override { return hotkeys_; }
    std::optional<std::filesystem::path> app_data_dir() override;
    void quit() override;
    Runtime& runtime() override;

    // ---- for the backend's own classes
    const AppConfig& config() const { return config_; }
    const ShellHooks& hooks() const { return hooks_; }
    const ShellOptions& options() const { return options_; }
    GtkApplication* gapp() const { return gapp_; }
    WebKitWebContext* web_context();
    std::shared_ptr<GtkWin> gtk_window(const std::string& label);
    bool shutting_down() const { return quitting_.load(); }
    // Runs fn on the main thread: inline when already there, else posted.
    void on_main_soon(std::function<void()> fn);
    // The run events of the program, with failures kept inside.
    void run_event(RunEventKind kind);
    void display_options_changed();
    bool system_dark();
    void theme_changed();
    void set_about(AboutInfo about) { about_ = std::move(about); }
    // The X server time of the last global shortcut press (main thread):
    // showing the panel for it presents the window with that time, so the
    // window manager gives it the focus.
    void note_shortcut_time(std::uint32_t time) { shortcut_time_ = time; }
    std::uint32_t shortcut_time() const { return shortcut_time_; }
    const AboutInfo& about() const { return about_; }

private:
    friend struct AppSignals;
    void startup();
    void activate();
    void begin_quit();
    void watch_accessibility();

    AppConfig config_;
    ShellHooks hooks_;
    ShellOptions options_;
    GtkApplication* gapp_ = nullptr;
    std::thread::id main_id_;
    std::atomic<bool> loop_alive_{false};
    std::atomic<bool> quitting_{false};
    bool activated_ = false;
    bool exited_ = false;

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWin>> windows_;
    std::unique_ptr<Runtime> runtime_;
    std::optional<std::optional<std::filesystem::path>> data_dir_;
    struct Timer {
        std::function<void()> fn;
        bool cancelled = false;
    };
    std::map<std::uint64_t, std::shared_ptr<Timer>> timers_;
    std::uint64_t next_timer_ = 1;

    WebKitWebContext* context_ = nullptr;
    GSettings* a11y_settings_ = nullptr;
    GSettings* interface_settings_ = nullptr;
    AccessibilityFlags flags_cache_;
    bool initial_prefer_dark_ = false;
    AboutInfo about_;
    std::uint32_t shortcut_time_ = 0;

    GtkClipboardService clipboard_;
    GtkDialogs dialogs_;
    X11HotKeys hotkeys_;
};

// Builds the application menu from the program's model and installs its
// actions and accelerators (main thread, at start-up). Throws on a bad model.
void install_menu(GtkApp& app, const Menu& menu);

// Shows the whole application menu as a popup over `widget` (main thread):
// at the pointer, or at the widget's top left corner with its first item
// selected (opened from the keyboard). `event` is the one that asked for it.
// False when it could not be shown.
bool popup_app_menu(GtkApp& app, GtkWidget* widget, const GdkEvent* event, bool at_pointer);

// The window's key press, before GTK's accelerators and the web view see it
// (main thread). A key held with Super carries Meta too, so the page reads
// Super as its meta key. A key that is one of the menu's accelerators goes
// to the focused web view first; the accelerator runs only when the page
// leaves the key alone. True when the key was dealt with.
bool route_key_press(GtkApp& app, GtkWindow* window, WebKitWebView* view, GdkEventKey* event);

}  // namespace zelk::platform::gtk
