// The application: GtkApplication's life cycle, the main-thread queue and
// timers, the shared web context and the desktop queries.
#include "platform/gtk/instance.hpp"
#include "platform/gtk/internal.hpp"

#include <nlohmann/json.hpp>
#include <glib-unix.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace zelk::platform::gtk {

namespace {

struct Posted {
    std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    try {
        posted->fn();
    } catch (...) {
        // A failing closure never takes the loop down.
    }
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<Posted*>(data); }

// A proxy address where nothing listens: port 1 of the loopback address is
// reserved and left closed on desktop systems, so every connection to it is
// refused at once.
constexpr const char* kNoRouteProxy = "http://127.0.0.1:1";

// How often the web process weighs its own memory against the limits at
// which it sheds caches. Each look reads and parses the whole of
// /proc/self/smaps (over a megabyte of text for the page), the largest
// piece of what the program does at rest when left at WebKit's 30 s. The
// page stays far below those limits; the system running short of memory is
// still passed on within seconds by the main process's own monitor.
constexpr double kMemoryLookSeconds = 300;

// Creates `path` as a folder of mode 0700 when it is missing, and closes an
// existing one of ours that others may read; true when it is a folder
// afterwards (links are not followed).
bool ensure_private_dir(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
    return true;
}

// $XDG_CACHE_HOME, or ~/.cache; empty when neither is known.
std::filesystem::path user_cache_base() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return xdg;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".cache";
    return {};
}

}  // namespace

struct AppSignals {
    static void startup(GApplication*, gpointer self) { static_cast<GtkApp*>(self)->startup(); }
    static void activate(GApplication*, gpointer self) { static_cast<GtkApp*>(self)->activate(); }
    static void shutdown(GApplication*, gpointer self) {
        auto* app = static_cast<GtkApp*>(self);
        // The loop ended without a quit of ours: the Exit event still comes.
        if (!app->exited_) {
            app->quitting_ = true;
            app->run_event(RunEventKind::Exit);
        }
        app->loop_alive_ = false;
    }
    static gboolean on_signal(gpointer self) {
        static_cast<GtkApp*>(self)->quit();
        return G_SOURCE_CONTINUE;
    }
    static void a11y_changed(gpointer self) { static_cast<GtkApp*>(self)->display_options_changed(); }
    static void setting_changed(GObject*, GParamSpec*, gpointer self) { a11y_changed(self); }
    static void gsetting_changed(GSettings*, gchar*, gpointer self) { a11y_changed(self); }
    static void theme_changed(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkApp*>(self)->theme_changed();
    }
    static void download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
    }
};

GtkApp::GtkApp(AppConfig config, ShellHooks hooks, ShellOptions options)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      options_(std::move(options)),
      clipboard_(*this),
      dialogs_(*this),
      hotkeys_(*this) {}

int GtkApp::run() {
    main_id_ = std::this_thread::get_id();
    gapp_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(gapp_, "startup", G_CALLBACK(AppSignals::startup), this);
    g_signal_connect(gapp_, "activate", G_CALLBACK(AppSignals::activate), this);
    g_signal_connect(gapp_, "shutdown", G_CALLBACK(AppSignals::shutdown), this);
    loop_alive_ = true;
    int status = g_application_run(G_APPLICATION(gapp_), 0, nullptr);
    loop_alive_ = false;
    return status;
}

void GtkApp::startup() {
    // The program's menu is built here, once; a failure stops the start.
    if (hooks_.build_menu) {
        try {
            install_menu(*this, hooks_.build_menu(*this));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "error while building the Zelkwork app: %s\n", e.what());
            std::fflush(stderr);
            std::abort();
        }
    }
}

void GtkApp::activate() {
    if (activated_) {
        // A second launch of the program reaches the running one here.
        run_event(RunEventKind::Reopen);
        return;
    }
    activated_ = true;
    g_application_hold(G_APPLICATION(gapp_));
    // The window first: creating it starts the web view's processes and the
    // page's load, which then run beside everything below and set-up.
    if (config_.window.create) {
        auto win = std::make_shared<GtkWin>(*this, config_.window);
        {
            std::lock_guard lock(mutex_);
            windows_[config_.window.label] = win;
        }
        win->create(gapp_);
    }
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        g_unix_signal_add(sig, AppSignals::on_signal, this);

    GtkSettings* settings = gtk_settings_get_default();
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    initial_prefer_dark_ = prefer_dark;
    watch_accessibility();

    if (hooks_.setup) {
        try {
            hooks_.setup(*this);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", e.what());
            std::fflush(stderr);
            std::abort();
        }
    }
    run_event(RunEventKind::Ready);
}

void GtkApp::run_event(RunEventKind kind) {
    if (!hooks_.on_run_event) return;
    try {
        hooks_.on_run_event(*this, kind);
    } catch (...) {
    }
}

void GtkApp::quit() {
    post_to_main([this] { begin_quit(); });
}

void GtkApp::begin_quit() {
    if (exited_) return;
    quitting_ = true;
    run_event(RunEventKind::ExitRequested);
    exited_ = true;
    run_event(RunEventKind::Exit);
    hotkeys_.release_all();
    std::vector<std::shared_ptr<GtkWin>> wins;
    {
        std::lock_guard lock(mutex_);
        for (auto& [label, win] : windows_) wins.push_back(win);
    }
    for (auto& win : wins)
        if (win->page()) win->page()->reject_pending("the application is shutting down");
    // Closing the views lets the web processes write what they keep (local
    // storage) before the loop ends.
    for (auto& win : wins) win->close();
    g_application_release(G_APPLICATION(gapp_));
    g_application_quit(G_APPLICATION(gapp_));
}

bool GtkApp::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

bool GtkApp::post_to_main(std::function<void()> fn) {
    if (!loop_alive_) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new Posted{std::move(fn)}, drop_posted);
    return true;
}

void GtkApp::on_main_soon(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    post_to_main(std::move(fn));
}

std::uint64_t GtkApp::add_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<Timer>();
    timer->fn = std::move(fn);
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_++;
        timers_[id] = timer;
    }
    struct Fire {
        GtkApp* app;
        std::uint64_t id;
        std::shared_ptr<Timer> timer;
    };
    auto* fire = new Fire{this, id, timer};
    auto ms = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            auto* f = static_cast<Fire*>(data);
            std::function<void()> run;
            {
                std::lock_guard lock(f->app->mutex_);
                f->app->timers_.erase(f->id);
                if (!f->timer->cancelled) run = std::move(f->timer->fn);
            }
            if (run) {
                try {
                    run();
                } catch (...) {
                }
            }
            return G_SOURCE_REMOVE;
        },
        fire, [](gpointer data) { delete static_cast<Fire*>(data); });
    return id;
}

void GtkApp::cancel_timer(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->cancelled = true;
    timers_.erase(it);
}

std::shared_ptr<Window> GtkApp::window(const std::string& label) { return gtk_window(label); }

std::shared_ptr<GtkWin> GtkApp::gtk_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    return it->second;
}

bool GtkApp::emit(const std::string& event, const std::string& payload_json) {
    if (event.empty() || !nlohmann::json::accept(payload_json)) return false;
    return post_to_main([this, event, payload_json] {
        std::vector<std::shared_ptr<GtkWin>> wins;
        {
            std::lock_guard lock(mutex_);
            for (auto& [label, win] : windows_) wins.push_back(win);
        }
        for (auto& win : wins)
            if (win->page()) win->page()->emit(event, payload_json);
    });
}

WebKitWebContext* GtkApp::web_context() {
    if (context_) return context_;
    WebKitWebsiteDataManager* data = nullptr;
    // Website data (local storage) stays with the app's data; the cache goes
    // where the desktop keeps caches.
    std::filesystem::path cache_base = user_cache_base();
    if (auto dir = app_data_dir(); dir && !cache_base.empty()) {
        auto web = *dir / "webview";
        auto cache = cache_base / config_.identifier;
        std::error_code ec;
        std::filesystem::create_directories(cache_base, ec);
        if (ensure_private_dir(web) && ensure_private_dir(cache))
            data = webkit_website_data_manager_new("base-data-directory", web.c_str(),
                                                   "base-cache-directory", cache.c_str(), nullptr);
    }
    if (!data) data = webkit_website_data_manager_new_ephemeral();
    // The page has no route off the machine: every request that would leave
    // goes to a proxy on a closed local port, with no exceptions, so a
    // refused navigation, a preconnect or a prefetch sends nothing out and
    // asks no resolver. The app's own scheme is served in the process.
    const gchar* const no_exceptions[] = {nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kNoRouteProxy, no_exceptions);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryLookSeconds);
    context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                               "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    // Resources stay in the web process's memory once loaded, so a style
    // sheet or module that the page's preloads fetched is used as it is
    // rather than asked for again (with no cache at all every one of them
    // went through the scheme handler twice). The app's scheme is never
    // written to the disk cache.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), serve_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
    g_signal_connect(context_, "download-started", G_CALLBACK(AppSignals::download_started), nullptr);
    return context_;
}

// ---------------------------------------------------------------- desktop

std::vector<Monitor> GtkApp::monitors() {
    auto list = call_on_main([]() {
        std::vector<Monitor> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        int n = gdk_display_get_n_monitors(display);
        for (int i = 0; i < n; ++i) {
            GdkMonitor* m = gdk_display_get_monitor(display, i);
            if (!m) continue;
            GdkRectangle g{}, w{};
            gdk_monitor_get_geometry(m, &g);
            // Logical pixels already; per monitor where the window
            // manager sets _GTK_WORKAREAS, else the desktop's one area.
            gdk_monitor_get_workarea(m, &w);
            Monitor mon;
            const char* model = gdk_monitor_get_model(m);
            mon.name = model && *model ? model : "Monitor-" + std::to_string(i + 1);
            mon.frame = {double(g.x), double(g.y), double(g.width), double(g.height)};
            mon.work = {double(w.x), double(w.y), double(w.width), double(w.height)};
            mon.scale = gdk_monitor_get_scale_factor(m);
            mon.primary = gdk_monitor_is_primary(m);
            out.push_back(std::move(mon));
        }
        // Without a monitor marked primary, the first one stands in.
        if (!out.empty() && std::none_of(out.begin(), out.end(), [](auto& m) { return m.primary; }))
            out.front().primary = true;
        return out;
    });
    return list.value_or(std::vector<Monitor>{});
}

MouseState GtkApp::mouse() {
    auto state = call_on_main([]() {
        MouseState s;
        s.known = false;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return s;
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        if (!pointer) return s;
        s.known = true;
        gdk_device_get_position_double(pointer, nullptr, &s.x, &s.y);
        GdkModifierType mask{};
        gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
        s.left_down = (mask & GDK_BUTTON1_MASK) != 0;
        return s;
    });
    MouseState unknown;
    unknown.known = false;
    return state.value_or(unknown);
}

namespace {
GSettings* settings_if_present(const char* schema_id, const char* key) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (!schema) return nullptr;
    bool has = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return has ? g_settings_new(schema_id) : nullptr;
}
}  // namespace

void GtkApp::watch_accessibility() {
    GtkSettings* settings = gtk_settings_get_default();
    g_signal_connect(settings, "notify::gtk-enable-animations", G_CALLBACK(AppSignals::setting_changed), this);
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(AppSignals::theme_changed), this);
    a11y_settings_ = settings_if_present("org.gnome.desktop.a11y.interface", "high-contrast");
    if (a11y_settings_)
        g_signal_connect(a11y_settings_, "changed::high-contrast", G_CALLBACK(AppSignals::gsetting_changed), this);
    interface_settings_ = settings_if_present("org.gnome.desktop.interface", "color-scheme");
    if (interface_settings_)
        g_signal_connect(interface_settings_, "changed::color-scheme", G_CALLBACK(AppSignals::theme_changed), this);
}

AccessibilityFlags GtkApp::accessibility() {
    auto flags = call_on_main([this]() {
        AccessibilityFlags f;
        gboolean animations = TRUE;
        if (GtkSettings* s = gtk_settings_get_default())
            g_object_get(s, "gtk-enable-animations", &animations, nullptr);
        f.reduce_motion = !animations;
        if (a11y_settings_) f.increase_contrast = g_settings_get_boolean(a11y_settings_, "high-contrast");
        // Linux has no desktop-wide transparency option.
        f.reduce_transparency = false;
        std::lock_guard lock(mutex_);
        flags_cache_ = f;
        return f;
    });
    if (flags) return *flags;
    std::lock_guard lock(mutex_);
    return flags_cache_;
}

void GtkApp::display_options_changed() {
    if (!hooks_.on_display_options_changed) return;
    try {
        hooks_.on_display_options_changed(*this);
    } catch (...) {
    }
}

bool GtkApp::system_dark() {
    if (interface_settings_) {
        gchar* scheme = g_settings_get_string(interface_settings_, "color-scheme");
        bool dark = scheme && std::string(scheme) == "prefer-dark";
        g_free(scheme);
        if (dark) return true;
    }
    if (initial_prefer_dark_) return true;
    gchar* theme = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("dark") != std::string::npos;
}

void GtkApp::theme_changed() {
    if (!hooks_.on_window_event) return;
    std::vector<std::shared_ptr<GtkWin>> wins;
    {
        std::lock_guard lock(mutex_);
        for (auto& [label, win] : windows_) wins.push_back(win);
    }
    for (auto& win : wins) {
        WindowEvent e;
        e.label = win->label();
        e.kind = WindowEvent::Kind::ThemeChanged;
        try {
            hooks_.on_window_event(*this, e);
        } catch (...) {
        }
    }
}

std::optional<std::filesystem::path> GtkApp::app_data_dir() {
    std::lock_guard lock(mutex_);
    if (data_dir_) return *data_dir_;
    std::optional<std::filesystem::path> result;
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    }
    if (!base.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(base, ec);
        auto dir = base / config_.identifier;
        if (ensure_private_dir(dir)) result = dir;
    }
    data_dir_ = result;
    return result;
}

Runtime& GtkApp::runtime() {
    std::lock_guard lock(mutex_);
    if (!runtime_) {
        unsigned hw = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
        runtime_ = std::make_unique<Runtime>(hw, 8);
    }
    return *runtime_;
}

// -------------------------------------------------------------- entry

[[noreturn]] void run_gtk_shell(const AppConfig& config, ShellHooks hooks, ShellOptions options) {
    // One instance per user, with or without a session bus: a later start
    // hands over to the running one and ends.
    InstanceStart instance = start_single_instance(instance_folder(config.identifier));
    if (instance.kind == InstanceStart::Kind::HandedOver) std::_Exit(0);
    if (instance.kind == InstanceStart::Kind::Unanswered) {
        std::fprintf(stderr, "Zelkwork is already running but did not answer\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    // The hot keys and window placement speak X11; Wayland sessions go
    // through XWayland.
    gdk_set_allowed_backends("x11");
    // The web view never draws with the GPU (its hardware acceleration is
    // off), so the DMA-BUF renderer, which only serves accelerated drawing,
    // is left out: otherwise WebKit probes for it at every start by making
    // a GLX context in this process, on the main thread, before the page's
    // process is launched. A value set from outside is kept.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // The page's script engine marks its heap with one thread per core, up
    // to eight. The page's heap is small, so past two those threads mostly
    // wake one another: on eight cores the collections that follow start-up
    // cost about twice the processor time of two markers, and neither the
    // tools nor a large Inbox get faster for them. The web process inherits
    // this setting; a value set from outside is kept.
    g_setenv("JSC_numberOfGCMarkers", "2", FALSE);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "error while building the Zelkwork app: cannot open the X display \"%s\"\n",
                     display ? display : "");
        std::fflush(stderr);
        std::abort();
    }
    auto* app = new GtkApp(config, std::move(hooks), std::move(options));  // lives for the run
    serve_show_requests(instance.listen_fd, [app] { app->run_event(RunEventKind::Reopen); });
    int status = app->run();
    // Not fflush(nullptr): a thread blocked reading standard input holds
    // its lock.
    std::fflush(stdout);
    std::fflush(stderr);
    // Worker threads may still be busy: end the process without running
    // static destructors under them.
    std::_Exit(status);
}

bool evaluate_in_page(Application& application, const std::string& label, const std::string& body,
                      std::function<void(bool, std::string)> done) {
    auto* app = dynamic_cast<GtkApp*>(&application);
    if (!app) return false;
    return app->post_to_main([app, label, body, done = std::move(done)] {
        auto win = app->gtk_window(label);
        if (!win || !win->page() || !win->page()->view()) {
            done(false, "no page");
            return;
        }
        auto* carry = new std::function<void(bool, std::string)>(done);
        webkit_web_view_call_async_javascript_function(
            win->page()->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(bool, std::string)>> cb(
                    static_cast<std::function<void(bool, std::string)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    std::string text = error ? error->message : "failed";
                    if (error) g_error_free(error);
                    (*cb)(false, text);
                    return;
                }
                std::string json = "null";
                if (!jsc_value_is_undefined(value)) {
                    if (char* s = jsc_value_to_json(value, 0)) {
                        json = s;
                        g_free(s);
                    }
                }
                g_object_unref(value);
                (*cb)(true, json);
            },
            carry);
    });
}

}  // namespace zelk::platform::gtk
