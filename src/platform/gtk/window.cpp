// The window "main": an undecorated, transparent toplevel whose one child
// is the web view.
#include "platform/gtk/internal.hpp"

#include <algorithm>
#include <cmath>

namespace zelk::platform::gtk {

struct WinSignals {
    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
        // Closing only asks: the program decides (it hides the panel).
        static_cast<GtkWin*>(self)->report(WindowEvent::Kind::CloseRequested);
        return TRUE;
    }
    static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        Rect now = win->frame_now();
        if (win->requested_ && (now == *win->requested_ ||
                                g_get_monotonic_time() - win->requested_at_ > 500000))
            win->requested_.reset();
        Rect before = win->reported_;
        win->reported_ = now;
        if (now.w != before.w || now.h != before.h) win->report(WindowEvent::Kind::Resized);
        if (now.x != before.x || now.y != before.y) win->report(WindowEvent::Kind::Moved);
        return FALSE;
    }
    static gboolean state_event(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        win->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (!win->config_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
            gtk_window_unmaximize(GTK_WINDOW(widget));
        if (!win->config_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
            gtk_window_unfullscreen(GTK_WINDOW(widget));
        return FALSE;
    }
    static gboolean key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
        // F10 opens the application menu, as in GTK programs with a menu
        // bar; this window has none.
        auto* win = static_cast<GtkWin*>(self);
        if (event->keyval != GDK_KEY_F10 || (event->state & gtk_accelerator_get_default_mod_mask()) != 0 ||
            !win->page_)
            return FALSE;
        return popup_app_menu(win->app_, GTK_WIDGET(win->page_->view()), reinterpret_cast<GdkEvent*>(event),
                              false);
    }
    static void active_changed(GObject* object, GParamSpec*, gpointer self) {
        static_cast<GtkWin*>(self)->report(gtk_window_is_active(GTK_WINDOW(object))
                                               ? WindowEvent::Kind::Focused
                                               : WindowEvent::Kind::Unfocused);
    }
    static void realize(GtkWidget* widget, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        // Listed one by one: window managers read "all but" differently.
        int functions = GDK_FUNC_MOVE;
        if (win->config_.resizable) functions |= GDK_FUNC_RESIZE;
        if (win->config_.maximizable) functions |= GDK_FUNC_MAXIMIZE;
        if (win->config_.minimizable) functions |= GDK_FUNC_MINIMIZE;
        if (win->config_.closable) functions |= GDK_FUNC_CLOSE;
        gdk_window_set_functions(gdk, GdkWMFunction(functions));
    }
};

GtkWin::GtkWin(GtkApp& app, const WindowConfig& config) : app_(app), config_(config) {
    min_w_ = config.min_width;
    min_h_ = config.min_height;
}

void GtkWin::create(GtkApplication* gapp) {
    window_ = gtk_application_window_new(gapp);
    g_object_ref_sink(window_);  // kept for the whole run
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config_.title.c_str());
    gtk_window_set_default_size(w, int(std::lround(config_.width)), int(std::lround(config_.height)));
    gtk_window_set_decorated(w, config_.decorations);
    gtk_window_set_resizable(w, config_.resizable);
    gtk_window_set_accept_focus(w, config_.focus);
    gtk_window_set_focus_on_map(w, config_.focus);
    if (config_.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (config_.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, visual);
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    apply_min_size();
    g_signal_connect(window_, "delete-event", G_CALLBACK(WinSignals::delete_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(WinSignals::configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(WinSignals::state_event), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(WinSignals::active_changed), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(WinSignals::key_press), this);
    g_signal_connect(window_, "realize", G_CALLBACK(WinSignals::realize), this);

    page_ = std::make_shared<WebPage>(app_, *this);
    page_->create();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(page_->view()));
    gtk_widget_show(GTK_WIDGET(page_->view()));
    // Hidden until the program shows it.
    reported_ = frame_now();
    if (config_.visible) gtk_widget_show(window_);
    page_->load(config_.url);
}

void GtkWin::close() {
    if (!window_) return;
    if (page_) page_->close();
    gtk_widget_destroy(window_);
    window_ = nullptr;
}

template <class F>
auto GtkWin::on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto result = app_.call_on_main([this, fn]() -> R {
        if (!window_) return R{};
        return fn();
    });
    if (!result) return R{};
    return *result;
}

Rect GtkWin::frame_now() {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return Rect{double(x), double(y), double(w), double(h)};
}

void GtkWin::apply_min_size() {
    GdkGeometry hints{};
    hints.min_width = int(std::ceil(min_w_));
    hints.min_height = int(std::ceil(min_h_));
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkWin::report(WindowEvent::Kind kind) {
    if (!app_.hooks().on_window_event || app_.shutting_down()) return;
    WindowEvent event;
    event.label = config_.label;
    event.kind = kind;
    event.frame = frame_now();
    event.focused = gtk_window_is_active(GTK_WINDOW(window_));
    try {
        app_.hooks().on_window_event(app_, event);
    } catch (...) {
    }
}

std::optional<Rect> GtkWin::frame() {
    return on_main([this]() -> std::optional<Rect> {
        // The window system applies a move or resize later; until it has,
        // the frame asked for is the one to reason with.
        if (requested_ && g_get_monotonic_time() - requested_at_ > 500000) requested_.reset();
        if (requested_) return *requested_;
        return frame_now();
    });
}

bool GtkWin::set_frame(const Rect& f) {
    return on_main([this, f] {
        Rect r = f;
        r.w = std::max(r.w, min_w_);
        r.h = std::max(r.h, min_h_);
        gtk_window_move(GTK_WINDOW(window_), int(std::lround(r.x)), int(std::lround(r.y)));
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(std::lround(r.w))),
                          std::max(1, int(std::lround(r.h))));
        requested_ = Rect{std::round(r.x), std::round(r.y), std::round(r.w), std::round(r.h)};
        requested_at_ = g_get_monotonic_time();
        return true;
    });
}

bool GtkWin::show() {
    return on_main([this] {
        if (!gtk_widget_get_visible(window_) && shown_once_) {
            // Shown again where it was hidden (or was last placed), not
            // centred anew.
            Rect at = requested_ ? *requested_ : hidden_at_;
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
            gtk_window_move(GTK_WINDOW(window_), int(std::lround(at.x)), int(std::lround(at.y)));
        }
        gtk_widget_show(window_);
        shown_once_ = true;
        return true;
    });
}

bool GtkWin::hide() {
    return on_main([this] {
        if (gtk_widget_get_visible(window_)) hidden_at_ = frame_now();
        gtk_widget_hide(window_);
        return true;
    });
}

bool GtkWin::focus() {
    return on_main([this] {
        if (!gtk_widget_get_visible(window_)) return true;
        gtk_window_present_with_time(GTK_WINDOW(window_), gtk_get_current_event_time());
        gtk_widget_grab_focus(GTK_WIDGET(page_->view()));
        return true;
    });
}

bool GtkWin::unminimize() {
    return on_main([this] {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return true;
    });
}

bool GtkWin::is_visible() {
    return on_main([this] { return bool(gtk_widget_get_visible(window_)) && !minimized_; });
}

bool GtkWin::is_focused() {
    return on_main([this] { return bool(gtk_window_is_active(GTK_WINDOW(window_))); });
}

bool GtkWin::is_minimized() {
    return on_main([this] { return minimized_; });
}

bool GtkWin::set_theme(Theme theme) {
    return on_main([this, theme] {
        theme_ = theme;
        // GTK 3 has one theme preference per process; there is one window.
        gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : app_.system_dark();
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
        return true;
    });
}

std::optional<Theme> GtkWin::theme() {
    return on_main([this]() -> std::optional<Theme> { return theme_; });
}

bool GtkWin::effective_dark() {
    return on_main([this] {
        if (theme_ == Theme::Dark) return true;
        if (theme_ == Theme::Light) return false;
        return app_.system_dark();
    });
}

bool GtkWin::set_resizable(bool resizable) {
    return on_main([this, resizable] {
        gtk_window_set_resizable(GTK_WINDOW(window_), resizable);
        return true;
    });
}

bool GtkWin::set_min_size(double w, double h) {
    return on_main([this, w, h] {
        min_w_ = std::max(0.0, w);
        min_h_ = std::max(0.0, h);
        apply_min_size();
        return true;
    });
}

bool GtkWin::set_opacity(double opacity) {
    return on_main([this, opacity] {
        gtk_widget_set_opacity(window_, std::clamp(opacity, 0.0, 1.0));
        return true;
    });
}

bool GtkWin::set_level(WindowLevel level) {
    return on_main([this, level] {
        gtk_window_set_keep_above(GTK_WINDOW(window_), level == WindowLevel::Floating);
        return true;
    });
}

bool GtkWin::set_glass(bool on) {
    // X11 desktops offer no blur behind a window: only "off" succeeds.
    return !on;
}

bool GtkWin::start_dragging() {
    return on_main([this] { return page_->begin_drag(); });
}

}  // namespace zelk::platform::gtk
