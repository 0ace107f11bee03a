// Global hot keys on X11: a passive grab of the chord on the root window,
// with the NumLock and CapsLock variants, and auto-repeat suppressed.
#include "platform/gtk/internal.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

// Xlib's macros collide with the platform layer's names.
#undef None
#undef Status

#include <algorithm>
#include <cctype>
#include <map>

namespace zelk::platform::gtk {

namespace {

// The lock modifiers that must not change whether a chord matches.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Only these bits of an event's state are compared with a grab. CapsLock (LockMask), NumLock
// (Mod2Mask) and pointer button bits are masked off, so Ctrl+K with NumLock on, state 0x14, still
// compares as 0x4.
constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Sets no bit outside kChordMask, which lets the filter test a grab's modifiers for plain equality
// with the masked event state.
unsigned modifiers_of(const HotKey& key) {
    unsigned m = 0;
    if (key.control) m |= ControlMask;
    if (key.alt) m |= Mod1Mask;
    if (key.shift) m |= ShiftMask;
    if (key.super) m |= Mod4Mask;
    return m;
}

// Null when there is no default display or it is not an X11 one (Wayland, for instance).
// Registration then reports Unsupported, and the filter passes events on.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

// Tries single characters, then function keys, then the "Digit7" and "KeyA" forms, then the table
// of names; 0 means no match. Letters give the lower-case keysym whatever their case, since Shift
// travels in the modifiers and not in the key.
unsigned long keysym_of(const std::string& name) {
    if (name.size() == 1) {
        unsigned char c = static_cast<unsigned char>(name[0]);
        if (std::isalpha(c)) return XK_a + (std::tolower(c) - 'a');
        if (std::isdigit(c)) return XK_0 + (c - '0');
        static const std::map<char, unsigned long> punct = {
            {'-', XK_minus},     {'=', XK_equal},       {',', XK_comma},      {'.', XK_period},
            {'/', XK_slash},     {'\\', XK_backslash},  {';', XK_semicolon},  {'\'', XK_apostrophe},
            {'[', XK_bracketleft}, {']', XK_bracketright}, {'`', XK_grave},
        };
        auto it = punct.find(char(c));
        return it == punct.end() ? 0 : it->second;
    }
    if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
        bool digits = std::all_of(name.begin() + 1, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
        // The length limit keeps the number to two digits before std::stoi sees it. "F5" gives
        // XK_F1 + 4; "F0" and "F25" fail the range check, fall through to the table and end as 0.
        if (digits && name.size() <= 3) {
            int n = std::stoi(name.substr(1));
            if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
        }
    }
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("digit", 0) == 0 && lower.size() == 6 && std::isdigit(static_cast<unsigned char>(lower[5])))
        return XK_0 + (lower[5] - '0');
    if (lower.rfind("key", 0) == 0 && lower.size() == 4 && std::isalpha(static_cast<unsigned char>(lower[3])))
        return XK_a + (lower[3] - 'a');
    // Looked up with the lower-cased name, so the entries here must be lower case: "PageUp" is
    // found as "pageup".
    static const std::map<std::string, unsigned long> named = {
        {"space", XK_space},        {"enter", XK_Return},       {"return", XK_Return},
        {"tab", XK_Tab},            {"escape", XK_Escape},      {"esc", XK_Escape},
        {"backspace", XK_BackSpace}, {"delete", XK_Delete},     {"insert", XK_Insert},
        {"home", XK_Home},          {"end", XK_End},            {"pageup", XK_Page_Up},
        {"pagedown", XK_Page_Down}, {"up", XK_Up},              {"down", XK_Down},
        {"left", XK_Left},          {"right", XK_Right},        {"arrowup", XK_Up},
        {"arrowdown", XK_Down},     {"arrowleft", XK_Left},     {"arrowright", XK_Right},
        {"minus", XK_minus},        {"equal", XK_equal},        {"comma", XK_comma},
        {"period", XK_period},      {"slash", XK_slash},        {"backslash", XK_backslash},
        {"semicolon", XK_semicolon}, {"quote", XK_apostrophe},  {"bracketleft", XK_bracketleft},
        {"bracketright", XK_bracketright}, {"backquote", XK_grave},
    };
    auto it = named.find(lower);
    return it == named.end() ? 0 : it->second;
}

// Sees X events before GDK translates them. A press that matches a grab is consumed and its hook
// posted to the main loop; everything else continues to GTK.
struct HotKeyFilter {
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        auto* keys = static_cast<X11HotKeys*>(self);
        auto* event = static_cast<XEvent*>(native);
        if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
        Display* dpy = x_display();
        if (!dpy) return GDK_FILTER_CONTINUE;
        if (event->type == KeyRelease) {
            // The modifiers may be let go first: the key alone ends the press.
            for (auto& grab : keys->grabs_)
                if (grab.keycode == event->xkey.keycode) grab.down = false;
            return GDK_FILTER_CONTINUE;
        }
        // The grabs are made on the root window with owner_events False, so their presses are
        // reported against the root. Presses in the program's own windows stop here.
        if (event->xkey.window != DefaultRootWindow(dpy)) return GDK_FILTER_CONTINUE;
        unsigned mods = event->xkey.state & kChordMask;
        for (auto& grab : keys->grabs_) {
            if (grab.keycode != event->xkey.keycode || grab.modifiers != mods) continue;
            if (!grab.down) {
                // Held keys repeat as presses only (detectable auto-repeat):
                // one chord held down counts once.
                grab.down = true;
                // The posted function runs later, when the entry in grabs_ may have been erased or
                // moved, so it takes its own copy of the key.
                HotKey key = grab.key;
                GtkApp& app = keys->app_;
                app.note_shortcut_time(static_cast<std::uint32_t>(event->xkey.time));
                app.post_to_main([&app, key] {
                    if (!app.hooks().on_global_shortcut) return;
                    try {
                        app.hooks().on_global_shortcut(app, key);
                    } catch (...) {
                    }
                });
            }
            // Repeats of a held chord are consumed too, though they post nothing.
            return GDK_FILTER_REMOVE;
        }
        return GDK_FILTER_CONTINUE;
    }
};

// The key is copied into the function that runs on the main thread, where grabs_ belongs. If that
// call yields no value, the answer is Unsupported.
HotKeyError X11HotKeys::register_key(const HotKey& key) {
    return app_.call_on_main([this, key] { return register_on_main(key); }).value_or(HotKeyError::Unsupported);
}

void X11HotKeys::unregister_key(const HotKey& key) {
    app_.call_on_main([this, key] {
        unregister_on_main(key);
        return true;
    });
}

bool X11HotKeys::is_registered(const HotKey& key) {
    return app_
        .call_on_main([this, key] {
            return std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.key == key; });
        })
        .value_or(false);
}

HotKeyError X11HotKeys::register_on_main(const HotKey& key) {
    Display* dpy = x_display();
    if (!dpy) return HotKeyError::Unsupported;
    // Registering the same key again succeeds without a second grab, so grabs_ holds one entry per
    // key and a single unregister releases it.
    if (std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.key == key; }))
        return HotKeyError::None;
    unsigned long sym = keysym_of(key.key);
    if (!sym) return HotKeyError::Unsupported;
    KeyCode code = XKeysymToKeycode(dpy, KeySym(sym));
    if (!code) return HotKeyError::Unsupported;
    unsigned mods = modifiers_of(key);
    ::Window root = DefaultRootWindow(dpy);
    GdkDisplay* display = gdk_display_get_default();

    // Done once, at the first registration. Without detectable auto-repeat a held key sends
    // release and press pairs, and each release would clear `down` and fire the hook again. The
    // null window makes the filter see every event; it keeps `this`, so the object must outlive
    // event handling.
    if (!filter_installed_) {
        Bool supported = False;
        XkbSetDetectableAutoRepeat(dpy, True, &supported);
        gdk_window_add_filter(nullptr, HotKeyFilter::filter, this);
        filter_installed_ = true;
    }

    gdk_x11_display_error_trap_push(display);
    // X matches a grab's modifiers exactly, hence one grab per lock state: Ctrl+K takes 0x4, 0x6,
    // 0x14 and 0x16. Errors arrive asynchronously, so XSync must run before the trap is popped, or
    // a refused grab would go unnoticed here.
    for (unsigned variant : kLockVariants) XGrabKey(dpy, code, mods | variant, root, False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (gdk_x11_display_error_trap_pop(display) != 0) {
        // Another client holds the chord (BadAccess): undo the variants
        // that did take.
        gdk_x11_display_error_trap_push(display);
        for (unsigned variant : kLockVariants) XUngrabKey(dpy, code, mods | variant, root);
        XSync(dpy, False);
        gdk_x11_display_error_trap_pop_ignored(display);
        return HotKeyError::Taken;
    }
    // Recorded only once all the variants are held, so a refused chord leaves no entry behind.
    grabs_.push_back(Grab{key, code, mods, false});
    return HotKeyError::None;
}

// `key` may refer to an element of grabs_ itself, as it does from release_all, so it must not be
// read after the erase.
void X11HotKeys::unregister_on_main(const HotKey& key) {
    Display* dpy = x_display();
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.key == key; });
    if (it == grabs_.end()) return;
    // Without a display there is nothing to ungrab, but the entry is still erased; release_all's
    // loop relies on that to end.
    if (dpy) {
        GdkDisplay* display = gdk_display_get_default();
        gdk_x11_display_error_trap_push(display);
        for (unsigned variant : kLockVariants)
            XUngrabKey(dpy, it->keycode, it->modifiers | variant, DefaultRootWindow(dpy));
        XSync(dpy, False);
        gdk_x11_display_error_trap_pop_ignored(display);
    }
    grabs_.erase(it);
}

void X11HotKeys::release_all() {
    while (!grabs_.empty()) unregister_on_main(grabs_.front().key);
}

}  // namespace zelk::platform::gtk
