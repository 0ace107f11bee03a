// The window "main": an undecorated, transparent toplevel whose one child
// is the web view.
#include "platform/gtk/internal.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

// Xlib's macros collide with the platform layer's names.
#undef None
#undef Status

#include <algorithm>
#include <cmath>

namespace zelk::platform::gtk {

namespace {

// The window the window manager calls active (_NET_ACTIVE_WINDOW), when it
// publishes one. A key grab (the global shortcut's) moves the keyboard
// focus away for a moment but leaves this alone.
std::optional<unsigned long> net_active_window(GdkWindow* window) {
    // An empty result means that the window manager's view cannot be had, and is_focused then
    // falls back to GTK's own flag.
    if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
    GdkScreen* screen = gdk_window_get_screen(window);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
        return std::nullopt;
    Display* dpy = GDK_WINDOW_XDISPLAY(window);
    Atom prop = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), "_NET_ACTIVE_WINDOW");
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    GdkDisplay* display = gdk_window_get_display(window);
    // Without the trap, an X error raised by the read would end the whole process in GDK's error
    // handler. The pop waits for the server and returns the error code, so a failure becomes an
    // empty result.
    gdk_x11_display_error_trap_push(display);
    int rc = XGetWindowProperty(dpy, gdk_x11_window_get_xid(gdk_screen_get_root_window(screen)), prop, 0, 1, False,
                                XA_WINDOW, &type, &format, &count, &after, &data);
    int trapped = gdk_x11_display_error_trap_pop(display);
    std::optional<unsigned long> active;
    // Xlib hands out 32-bit properties as an array of unsigned long, whatever the width of that
    // type, hence the cast. Type, format and count are all checked before the read. A stored 0
    // comes back as a value and matches no window.
    if (rc == Success && !trapped && type == XA_WINDOW && format == 32 && count == 1 && data)
        active = reinterpret_cast<unsigned long*>(data)[0];
    // Xlib allocated the buffer, also when the type or format was not the expected one, so it is
    // freed outside the test.
    if (data) XFree(data);
    return active;
}

// What the window manager may do to the window. Listed one by one: window
// managers read "all but" differently. A fixed window is not resized.
GdkWMFunction wm_functions(const WindowConfig& config, bool fixed) {
    int functions = GDK_FUNC_MOVE;
    // Two switches have to agree: the configuration allows resizing at all, and fixed is the state
    // that set_resizable changes later.
    if (config.resizable && !fixed) functions |= GDK_FUNC_RESIZE;
    if (config.maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (config.minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (config.closable) functions |= GDK_FUNC_CLOSE;
    return GdkWMFunction(functions);
}

}  // namespace

// The callbacks GTK makes for the window, its view and its holder; self is the GtkWin given at
// connect time. From an event handler TRUE ends the handling, while FALSE lets GTK and later
// handlers go on.
struct WinSignals {
    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer self) {
        // Closing only asks: the program decides (it hides the panel).
        static_cast<GtkWin*>(self)->report(WindowEvent::Kind::CloseRequested);
        // TRUE keeps GTK's default handler from destroying the window.
        return TRUE;
    }
    static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        // Compares the real frame with the last one seen, so a configure event that changes
        // nothing reports nothing. A move together with a resize gives two events, Resized first,
        // and the shape is already renewed when the hook hears of it.
        Rect now = win->frame_now();
        // The request is dropped once it has come true, or half a second (500000 µs) after it was
        // made. If 800 by 600 was asked for and the window manager grants only 780 by 600, the
        // frames never match, and the time limit lets the real one count.
        if (win->requested_ && (now == *win->requested_ ||
                                g_get_monotonic_time() - win->requested_at_ > 500000))
            win->requested_.reset();
        Rect before = win->reported_;
        win->reported_ = now;
        if (now.w != before.w || now.h != before.h) win->apply_shape();
        if (now.w != before.w || now.h != before.h) win->report(WindowEvent::Kind::Resized);
        if (now.x != before.x || now.y != before.y) win->report(WindowEvent::Kind::Moved);
        // GtkWindow has its own work to do on this event, so it must go on.
        return FALSE;
    }
    static gboolean state_event(GtkWidget* widget, GdkEventWindowState* event, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        // This event is where minimized_ is set; is_minimized and note_visibility both read it.
        win->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        win->note_visibility();
        // A window manager can maximize a window in spite of the functions it was given, so the
        // state is undone after the fact. Fullscreen below follows the same setting.
        if (!win->config_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED))
            gtk_window_unmaximize(GTK_WINDOW(widget));
        if (!win->config_.maximizable && (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
            gtk_window_unfullscreen(GTK_WINDOW(widget));
        return FALSE;
    }
    static void visible_changed(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkWin*>(self)->note_visibility();
    }
    static gboolean key_press(GtkWidget* widget, GdkEventKey* event, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        // The shared key routing comes first, and F10 is looked at only when that did not use the
        // key. The modifier mask leaves out Caps Lock and Num Lock, so F10 still works with either
        // on, whereas Shift+F10 does not open this menu.
        if (route_key_press(win->app_, GTK_WINDOW(widget), win->page_ ? win->page_->view() : nullptr, event))
            return TRUE;
        // F10 opens the application menu, as in GTK programs with a menu
        // bar; this window has none.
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
    // A GtkLayout does not stretch its child, so the view has to be fitted by hand whenever the
    // holder gets a size.
    static void holder_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
        static_cast<GtkWin*>(self)->fit_view(allocation->width, allocation->height);
    }
    static void scale_changed(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkWin*>(self)->report(WindowEvent::Kind::ScaleFactorChanged);
    }
    static void composited_changed(GdkScreen*, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        // Marks the remembered shape as out of date, so that apply_shape does not take it for the
        // current one.
        win->shaped_radius_ = -1;
        win->apply_shape();
    }
    // The undecorated window is resized from a band along its edges.
    static bool edge_at(GtkWin* win, double x, double y, GdkWindowEdge& edge) {
        // Tells which edge a point in window coordinates belongs to. A window with decorations, a
        // fixed size or no resizing has no band, and edge is written only when the result is true.
        if (!win->window_ || win->config_.decorations || win->fixed_size_ ||
            !gtk_window_get_resizable(GTK_WINDOW(win->window_)))
            return false;
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(win->window_), &w, &h);
        // In a window 400 wide, the point (10, 3) lies in the top band and within 16 of the left
        // side, so it is the north-west corner. (20, 3) is the plain top edge, and (10, 10) is in
        // no band at all and belongs to the page.
        constexpr double band = 6, corner = 16;
        bool left = x < band, right = x >= w - band, top = y < band, bottom = y >= h - band;
        bool near_left = x < corner, near_right = x >= w - corner;
        bool near_top = y < corner, near_bottom = y >= h - corner;
        // Corners are tested before edges, because a corner point also lies in a band and would
        // otherwise count as a plain edge.
        if ((top && near_left) || (left && near_top)) edge = GDK_WINDOW_EDGE_NORTH_WEST;
        else if ((top && near_right) || (right && near_top)) edge = GDK_WINDOW_EDGE_NORTH_EAST;
        else if ((bottom && near_left) || (left && near_bottom)) edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        else if ((bottom && near_right) || (right && near_bottom)) edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        else if (top) edge = GDK_WINDOW_EDGE_NORTH;
        else if (bottom) edge = GDK_WINDOW_EDGE_SOUTH;
        else if (left) edge = GDK_WINDOW_EDGE_WEST;
        else if (right) edge = GDK_WINDOW_EDGE_EAST;
        else return false;
        return true;
    }
    static gboolean view_press(GtkWidget* view, GdkEventButton* event, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        // Only the first press of the primary button starts a resize; the extra events of a double
        // click have another type.
        if (event->type != GDK_BUTTON_PRESS || event->button != 1) return FALSE;
        int vx = 0, vy = 0;
        // The event is relative to the view, while the band is measured from the window's edges.
        gtk_widget_translate_coordinates(view, win->window_, int(event->x), int(event->y), &vx, &vy);
        GdkWindowEdge edge;
        if (!edge_at(win, vx, vy, edge)) return FALSE;
        gtk_window_begin_resize_drag(GTK_WINDOW(win->window_), edge, gint(event->button),
                                     gint(std::lround(event->x_root)), gint(std::lround(event->y_root)),
                                     event->time);
        // The window manager runs the resize from here, and the page is not told of the press.
        return TRUE;
    }
    static gboolean view_motion(GtkWidget* view, GdkEventMotion* event, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        GdkWindow* gdk = gtk_widget_get_window(view);
        if (!gdk) return FALSE;
        int vx = 0, vy = 0;
        gtk_widget_translate_coordinates(view, win->window_, int(event->x), int(event->y), &vx, &vy);
        GdkWindowEdge edge;
        if (!edge_at(win, vx, vy, edge)) return FALSE;
        // Indexed by GdkWindowEdge, so the order must stay that of the enumeration: north-west 0,
        // north 1, north-east 2, west 3, east 4, south-west 5, south 6, south-east 7.
        static const char* const names[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                            "e-resize",  "sw-resize", "s-resize", "se-resize"};
        if (GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk), names[edge])) {
            gdk_window_set_cursor(gdk, cursor);
            g_object_unref(cursor);
        }
        // The page does not see the pointer on the band, so it does not
        // put its own cursor back meanwhile.
        return TRUE;
    }
    static void realize(GtkWidget* widget, gpointer self) {
        auto* win = static_cast<GtkWin*>(self);
        GdkWindow* gdk = gtk_widget_get_window(widget);
        if (!gdk) return;
        // The window manager's functions and the shape belong to the GdkWindow, which does not
        // exist before this signal. Whatever was set earlier is applied here, and again if the
        // widget is ever realized anew.
        gdk_window_set_functions(gdk, wm_functions(win->config_, win->fixed_size_));
        win->shaped_radius_ = -1;
        win->apply_shape();
    }
};

// Makes no widgets; create() does. The minimum size is copied out because set_min_size changes it
// later while the configuration stays as given.
GtkWin::GtkWin(GtkApp& app, const WindowConfig& config) : app_(app), config_(config) {
    min_w_ = config.min_width;
    min_h_ = config.min_height;
}

// Builds from the outside in: window, its signals, page, holder, view. Loading comes last, so that
// the handlers are in place before the page produces its first event.
void GtkWin::create(GtkApplication* gapp) {
    window_ = gtk_application_window_new(gapp);
    g_object_ref_sink(window_);  // kept for the whole run
    // The application may have a menu bar model; here its menu is opened as a popup from F10 or a
    // right click instead.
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
        // The visual has to be set before the window is realized. Where the screen offers none
        // with alpha, the default stays and the window is opaque.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
            gtk_widget_set_visual(window_, visual);
        // Stops GTK from painting the theme's background under the view.
        gtk_widget_set_app_paintable(window_, TRUE);
    }
    apply_min_size();
    g_signal_connect(window_, "delete-event", G_CALLBACK(WinSignals::delete_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(WinSignals::configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(WinSignals::state_event), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(WinSignals::active_changed), this);
    g_signal_connect(window_, "notify::visible", G_CALLBACK(WinSignals::visible_changed), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(WinSignals::key_press), this);
    g_signal_connect(window_, "realize", G_CALLBACK(WinSignals::realize), this);

    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WinSignals::scale_changed), this);
    g_signal_connect(gtk_widget_get_screen(window_), "composited-changed",
                     G_CALLBACK(WinSignals::composited_changed), this);

    // The page connects its own button handlers in create(), before view_press is connected below.
    // Handlers run in that order, so the page has noted a press even when view_press then takes it
    // for a resize.
    page_ = std::make_shared<WebPage>(app_, *this);
    page_->create();
    // A GtkLayout asks for no room on behalf of its child. The size request of the view therefore
    // does not stop the window from shrinking, and a pinned view may be larger than the window.
    holder_ = gtk_layout_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(window_), holder_);
    gtk_layout_put(GTK_LAYOUT(holder_), GTK_WIDGET(page_->view()), 0, 0);
    g_signal_connect(holder_, "size-allocate", G_CALLBACK(WinSignals::holder_allocate), this);
    GtkWidget* view = GTK_WIDGET(page_->view());
    // GDK delivers only the event kinds a widget has asked for; the edge band needs motion without
    // a button held.
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(WinSignals::view_press), this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(WinSignals::view_motion), this);
    // A hidden window gives its holder no allocation, so the view starts out with the configured
    // size.
    gtk_widget_set_size_request(view, int(std::lround(config_.width)), int(std::lround(config_.height)));
    gtk_widget_show(view);
    gtk_widget_show(holder_);
    // Hidden until the program shows it.
    reported_ = frame_now();
    if (config_.visible) gtk_widget_show(window_);
    page_->load(config_.url);
}

// A second call does nothing. Setting window_ to null is what makes later calls through on_main
// return their empty value, and note_visibility comes after it so that the flag turns false.
void GtkWin::close() {
    if (!window_) return;
    if (page_) page_->close();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    note_visibility();
}

// Visible here means existing, shown and not minimized. Whatever changes one of the three has to
// lead here, or is_visible and wait_visible go by an old flag.
void GtkWin::note_visibility() {
    bool now = window_ != nullptr && gtk_widget_get_visible(window_) && !minimized_;
    {
        // Writing under the mutex keeps a waiter from testing the flag just before the change and
        // going to sleep just after the notification.
        std::lock_guard lock(visible_mutex_);
        visible_ = now;
    }
    // Waiters wait only for true, so turning invisible wakes nobody.
    if (now) visible_changed_.notify_all();
}

// Returns at once if the window is already visible, and false when the limit passes first. It
// blocks its thread; on the main thread it would hold up the very events that set the flag.
bool GtkWin::wait_visible(std::chrono::milliseconds limit) {
    std::unique_lock lock(visible_mutex_);
    return visible_changed_.wait_for(lock, limit, [this] { return visible_.load(); });
}

// The way the public methods below reach GTK from other threads: fn runs on the main thread and
// its result comes back. R{} stands for a closed window or a call that could not be made, which is
// false for bool and empty for an optional. A false from is_focused can therefore also mean that
// there is no window.
template <class F>
auto GtkWin::on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    auto result = app_.call_on_main([this, fn]() -> R {
        // Tested right before fn, on the main thread, because the window may close between the
        // request and its turn. The functions passed in can use window_ without a test of their
        // own.
        if (!window_) return R{};
        return fn();
    });
    if (!result) return R{};
    return *result;
}

// The frame as GTK knows it now, without regard to a pending request; frame() is the one that
// prefers the request. window_ must not be null.
Rect GtkWin::frame_now() {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return Rect{double(x), double(y), double(w), double(h)};
}

// Sends the size limits that hold now, so it must run after a change to the minimum, the fixed
// size or the fixed flag.
void GtkWin::apply_min_size() {
    GdkGeometry hints{};
    // Rounded up, so that the window cannot be a fraction smaller than asked: 320.2 becomes 321.
    hints.min_width = int(std::ceil(min_w_));
    hints.min_height = int(std::ceil(min_h_));
    if (fixed_size_) {
        // Equal minimum and maximum pin the size: a fixed width of 420.4 gives 420 for both. GTK's
        // own non-resizable state would instead size the window to the request of its content.
        hints.min_width = hints.max_width = std::max(1, int(std::lround(fixed_w_)));
        hints.min_height = hints.max_height = std::max(1, int(std::lround(fixed_h_)));
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                      GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        return;
    }
    // Passing only the minimum flag also lifts a maximum left from a fixed size.
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

// Tells the program of a change, with the real frame and not a requested one. Nothing is sent
// without a hook or during shutdown, and window_ must still exist.
void GtkWin::report(WindowEvent::Kind kind) {
    if (!app_.hooks().on_window_event || app_.shutting_down()) return;
    WindowEvent event;
    event.label = config_.label;
    event.kind = kind;
    event.frame = frame_now();
    event.focused = gtk_window_is_active(GTK_WINDOW(window_));
    // The callers are GTK signal handlers, and an exception must not pass through their C frames.
    // The event is then simply over.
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
        // A frame below the minimum is raised first, so that the size remembered as requested is
        // one the hints allow: 200 wide with a minimum of 320 becomes 320.
        r.w = std::max(r.w, min_w_);
        r.h = std::max(r.h, min_h_);
        // For a fixed window the limits have to move along and be sent before the resize; the old
        // pair of equal limits would hold the window at its former size.
        if (fixed_size_) {
            fixed_w_ = r.w;
            fixed_h_ = r.h;
            apply_min_size();
        }
        gtk_window_move(GTK_WINDOW(window_), int(std::lround(r.x)), int(std::lround(r.y)));
        gtk_window_resize(GTK_WINDOW(window_), std::max(1, int(std::lround(r.w))),
                          std::max(1, int(std::lround(r.h))));
        // Stored in whole pixels, because configure compares it for equality with the frame GTK
        // reports. A request for x = 100.4 is kept as 100 and can match.
        requested_ = Rect{std::round(r.x), std::round(r.y), std::round(r.w), std::round(r.h)};
        requested_at_ = g_get_monotonic_time();
        return true;
    });
}

bool GtkWin::show() {
    return on_main([this] {
        // The first show leaves the place to the position policy set in create(), such as
        // centring.
        if (!gtk_widget_get_visible(window_) && shown_once_) {
            // Shown again where it was hidden (or was last placed), not
            // centred anew.
            Rect at = requested_ ? *requested_ : hidden_at_;
            // A centred window would otherwise be placed in the middle again at each new showing.
            // The move is made before the show, so that the window appears in its place.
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
        // Read before hiding, while the position is still real. Hiding an already hidden window
        // leaves the remembered place alone.
        if (gtk_widget_get_visible(window_)) hidden_at_ = frame_now();
        gtk_widget_hide(window_);
        return true;
    });
}

bool GtkWin::focus() {
    return on_main([this] {
        // A hidden window is not brought up by asking for focus; the call still counts as done.
        if (!gtk_widget_get_visible(window_)) return true;
        guint32 time = gtk_get_current_event_time();
        // Window managers compare this time with the user's last action and may refuse focus to a
        // request without one. Outside a GTK event there is no current time, so that of the global
        // shortcut is used.
        if (time == GDK_CURRENT_TIME) time = app_.shortcut_time();
        gtk_window_present_with_time(GTK_WINDOW(window_), time);
        // Presenting makes the window active; keys reach the page only once the view has the focus
        // inside it.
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

// Read from the flag the main thread keeps: the Inbox watcher asks every
// second, and a trip to the main thread would wake it each time.
bool GtkWin::is_visible() { return visible_.load(); }

bool GtkWin::is_focused() {
    return on_main([this] {
        // The window manager's answer wins over GTK's flag when there is one. Visibility is tested
        // as well, since the property can go on naming the window for a moment after it was
        // hidden.
        if (auto active = net_active_window(gtk_widget_get_window(window_)))
            return gtk_widget_get_visible(window_) &&
                   *active == gdk_x11_window_get_xid(gtk_widget_get_window(window_));
        return bool(gtk_window_is_active(GTK_WINDOW(window_)));
    });
}

bool GtkWin::is_minimized() {
    return on_main([this] { return minimized_; });
}

bool GtkWin::set_theme(Theme theme) {
    return on_main([this, theme] {
        // The choice itself is kept, not just the resulting colour, so that effective_dark can go
        // on following the system when neither Dark nor Light was chosen.
        theme_ = theme;
        // GTK 3 has one theme preference per process; there is one window.
        gboolean dark = theme == Theme::Dark ? TRUE : theme == Theme::Light ? FALSE : app_.system_dark();
        // Setting the preference reloads and parses the whole GTK theme, even
        // to the value it has: at start-up that is twice (set-up, then the
        // page's own appearance) for the one theme GTK loaded already.
        GtkSettings* settings = gtk_settings_get_default();
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        // The two negations turn both values into plain 0 or 1, so that different non-zero values
        // are not taken for a change.
        if (!current != !dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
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

// Works through size limits and window manager functions; GTK's own resizable setting stays as
// configured.
bool GtkWin::set_resizable(bool resizable) {
    return on_main([this, resizable] {
        // fixed_size_ is the opposite of resizable, so equal sides mean there is nothing to
        // change. Returning here keeps a repeated call from taking a new size as the fixed one.
        if (fixed_size_ == !resizable) return true;
        fixed_size_ = !resizable;
        if (fixed_size_) {
            int w = 0, h = 0;
            gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
            // A resize just asked for may not have happened yet. Taking the requested size avoids
            // pinning the window to the size it is about to leave.
            fixed_w_ = requested_ ? requested_->w : w;
            fixed_h_ = requested_ ? requested_->h : h;
        }
        apply_min_size();
        // Before the window is realized there is nothing to set; the realize handler then uses the
        // same flag.
        if (GdkWindow* gdk = gtk_widget_get_window(window_))
            gdk_window_set_functions(gdk, wm_functions(config_, fixed_size_));
        return true;
    });
}

// Negative sizes count as zero. While the size is fixed the limits sent do not change, but the new
// minimum is kept, applies to set_frame at once and to the limits when the window becomes
// resizable again.
bool GtkWin::set_min_size(double w, double h) {
    return on_main([this, w, h] {
        min_w_ = std::max(0.0, w);
        min_h_ = std::max(0.0, h);
        apply_min_size();
        return true;
    });
}

// Fades the window as a whole; set_view_opacity below deals with the web view alone, and the two
// multiply on the screen.
bool GtkWin::set_opacity(double opacity) {
    return on_main([this, opacity] {
        gtk_widget_set_opacity(window_, std::clamp(opacity, 0.0, 1.0));
        return true;
    });
}

bool GtkWin::set_level(WindowLevel level) {
    return on_main([this, level] {
        // A floating panel stays above other windows on every workspace.
        bool floating = level == WindowLevel::Floating;
        gtk_window_set_keep_above(GTK_WINDOW(window_), floating);
        if (floating)
            gtk_window_stick(GTK_WINDOW(window_));
        else
            gtk_window_unstick(GTK_WINDOW(window_));
        return true;
    });
}

bool GtkWin::set_glass(bool on) {
    // X11 desktops offer no blur behind a window: only "off" succeeds.
    return !on;
}

bool GtkWin::start_dragging() {
    // False also when no primary press is being held, since the move starts from the details of
    // that press.
    return on_main([this] { return page_->begin_drag(); });
}

// ------------------------------------------------------- web view motion

namespace {
constexpr gint64 kFadeMicros = 140000;  // the web view fades in over 0.14 s
}

void GtkWin::fit_view(int width, int height) {
    // A pinned view keeps the size prepare_web_view gave it, however the window changes around it.
    if (pinned_ || !page_ || !page_->view()) return;
    GtkWidget* view = GTK_WIDGET(page_->view());
    int rw = -1, rh = -1;
    gtk_widget_get_size_request(view, &rw, &rh);
    // Set only on a difference: a new size request queues another layout, and this runs from
    // inside one.
    if (rw != width || rh != height) gtk_widget_set_size_request(view, width, height);
    GtkAllocation a{0, 0, width, height};
    GtkAllocation now{};
    gtk_widget_get_allocation(view, &now);
    // The request takes effect in a later layout pass, so the view is also given its new size now
    // and does not lag behind the window.
    if (now.x != a.x || now.y != a.y || now.width != a.width || now.height != a.height) {
        // Measured first, as GTK expects of every allocation.
        GtkRequisition measured{};
        gtk_widget_get_preferred_size(view, &measured, nullptr);
        gtk_widget_size_allocate(view, &a);
    }
}

void GtkWin::set_view_opacity(double opacity) {
    // A running fade has to stop first, or its next tick would overwrite the value set here.
    if (fade_source_) {
        g_source_remove(fade_source_);
        fade_source_ = 0;
    }
    if (page_ && page_->view()) gtk_widget_set_opacity(GTK_WIDGET(page_->view()), std::clamp(opacity, 0.0, 1.0));
}

void GtkWin::start_fade_in() {
    if (!page_ || !page_->view()) return;
    double from = gtk_widget_get_opacity(GTK_WIDGET(page_->view()));
    // Writes back the opacity the view already has; the point is that this stops an earlier fade,
    // so that two timers never run together.
    set_view_opacity(from);
    // A view that is already opaque needs no timer.
    if (from >= 1) return;
    fade_from_ = from;
    fade_start_ = g_get_monotonic_time();
    // Ticks come about every 16 ms, but the opacity follows the clock and not the number of ticks,
    // so a late tick jumps ahead and the fade still ends on time.
    fade_source_ = g_timeout_add(
        16,
        [](gpointer self) -> gboolean {
            auto* win = static_cast<GtkWin*>(self);
            if (!win->page_ || !win->page_->view()) {
                win->fade_source_ = 0;
                return G_SOURCE_REMOVE;
            }
            double t = double(g_get_monotonic_time() - win->fade_start_) / double(kFadeMicros);
            // A straight line from the starting value to 1. From 0.5, after 70 of the 140 ms, t is
            // 0.5 and the opacity is 0.75.
            double o = t >= 1 ? 1 : win->fade_from_ + (1 - win->fade_from_) * t;
            gtk_widget_set_opacity(GTK_WIDGET(win->page_->view()), o);
            if (t < 1) return G_SOURCE_CONTINUE;
            // Returning G_SOURCE_REMOVE ends the source, so its id must be forgotten;
            // set_view_opacity would otherwise try to remove a source that no longer exists.
            win->fade_source_ = 0;
            return G_SOURCE_REMOVE;
        },
        this);
}

// Without a compositor the transparent corners cannot show what lies behind, so the window itself
// is cut to a rounded outline. Before realization there is nothing to cut; the realize handler
// calls this again.
void GtkWin::apply_shape() {
    if (!window_ || !gtk_widget_get_realized(window_)) return;
    bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window_));
    if (composited) {
        // With a compositor alpha does the work, and a cut left from before would only give hard
        // edges.
        if (shaped_) gtk_widget_shape_combine_region(window_, nullptr);
        shaped_ = false;
        return;
    }
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    // Configure events call this often during a resize; an unchanged size and radius need no new
    // region.
    if (shaped_ && w == shaped_w_ && h == shaped_h_ && corner_radius_ == shaped_radius_) return;
    // The radius can be at most half the shorter side, or the corners would overlap: 40 in a
    // window of 60 by 50 becomes 25.
    int r = std::clamp(int(std::lround(corner_radius_)), 0, std::min(w, h) / 2);
    cairo_region_t* region = cairo_region_create();
    // The rows between the rounded ones have the full width. The loop adds the top and bottom rows
    // one by one, each pair mirrored.
    cairo_rectangle_int_t middle{0, r, w, h - 2 * r};
    cairo_region_union_rectangle(region, &middle);
    for (int row = 0; row < r; ++row) {
        double dy = r - row - 0.5;
        // How far a row starts from the side, from the circle at the middle of the row. With r =
        // 4, row 0 has dy = 3.5, the root of 3.75 is about 1.94, and 2.06 rounds up to 3; row 3
        // has dy = 0.5 and an inset of 1.
        int inset = int(std::ceil(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
        cairo_rectangle_int_t top{inset, row, w - 2 * inset, 1};
        cairo_rectangle_int_t bottom{inset, h - 1 - row, w - 2 * inset, 1};
        cairo_region_union_rectangle(region, &top);
        cairo_region_union_rectangle(region, &bottom);
    }
    gtk_widget_shape_combine_region(window_, region);
    cairo_region_destroy(region);
    shaped_ = true;
    shaped_w_ = w;
    shaped_h_ = h;
    // The radius before clamping is kept, because that is what the test above compares with.
    shaped_radius_ = corner_radius_;
}

// Gives the view its size for a coming change of the window and holds it there, so that the page
// is laid out once and not at each step. It stays so until restore_web_view lifts the pin.
bool GtkWin::prepare_web_view(const WebViewPin& pin) {
    return on_main([this, pin] {
        if (!page_ || !page_->view() || !holder_) return false;
        GtkAllocation bounds{};
        gtk_widget_get_allocation(holder_, &bounds);
        // In a direction that shrinks, the view keeps its present size and the window closes over
        // it; otherwise it takes the target size at once. With a holder 400 wide and a target of
        // 900, the view is 900 from the start and the growing window uncovers it.
        int width = pin.shrink_w ? bounds.width : int(std::lround(pin.target_w));
        int height = pin.shrink_h ? bounds.height : int(std::lround(pin.target_h));
        // Set before the sizes change, so that an allocation of the holder cannot make fit_view
        // undo them.
        pinned_ = true;
        GtkWidget* view = GTK_WIDGET(page_->view());
        gtk_widget_set_size_request(view, std::max(1, width), std::max(1, height));
        GtkAllocation a{0, 0, std::max(1, width), std::max(1, height)};
        GtkRequisition measured{};
        gtk_widget_get_preferred_size(view, &measured, nullptr);
        gtk_widget_size_allocate(view, &a);
        corner_radius_ = pin.radius;
        apply_shape();
        // The view stays invisible until a fade or a new opacity brings it back.
        if (pin.hide) set_view_opacity(0);
        return true;
    });
}

bool GtkWin::restore_web_view(bool animated) {
    return on_main([this, animated] {
        // The pin has to go first, because fit_view does nothing while it is set.
        pinned_ = false;
        if (holder_) {
            GtkAllocation bounds{};
            gtk_widget_get_allocation(holder_, &bounds);
            fit_view(bounds.width, bounds.height);
            gtk_widget_queue_resize(holder_);
        }
        // The fade starts from the present opacity, so a view that was not hidden shows no change.
        if (animated)
            start_fade_in();
        else
            set_view_opacity(1);
        return true;
    });
}

// Brings the view back without lifting the pin, so its size stays as prepared.
bool GtkWin::fade_in_web_view() {
    return on_main([this] {
        start_fade_in();
        return true;
    });
}

bool GtkWin::set_web_view_opacity(double opacity) {
    return on_main([this, opacity] {
        // Also ends a fade that is under way.
        set_view_opacity(opacity);
        return true;
    });
}

bool GtkWin::set_content_corners(double radius, bool on) {
    return on_main([this, radius, on] {
        // The page keeps its rounded corners in every layout, so the shape
        // keeps the last radius when the motion's corners go off.
        if (on && std::isfinite(radius)) corner_radius_ = radius;
        apply_shape();
        return true;
    });
}

// Takes a held primary button for a resize in progress, so a press for another purpose counts as
// well. The pointer's state is asked for directly, because the window manager handles the drag and
// the view may not see the release.
bool GtkWin::in_live_resize() {
    return on_main([this] {
        GdkDisplay* display = gtk_widget_get_display(window_);
        // Without a display or a pointer device the answer is false.
        GdkDevice* pointer = display ? gdk_seat_get_pointer(gdk_display_get_default_seat(display)) : nullptr;
        if (!pointer) return false;
        GdkModifierType mask{};
        gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
        return (mask & GDK_BUTTON1_MASK) != 0;
    });
}

}  // namespace zelk::platform::gtk
