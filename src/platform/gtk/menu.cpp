// The application menu: a GMenu model of the program's menu, its actions, the
// accelerators of the program's own items, Hide and Quit, and the popup that
// shows the whole menu over the window (there is no menu bar).
#include "platform/gtk/internal.hpp"

#include <stdexcept>

namespace zelk::platform::gtk {

namespace {

using Kind = MenuItem::Kind;

// "CmdOrCtrl+Shift+W" → "<Primary><Shift>w"; empty when it names no key.
std::string gtk_accelerator(const std::string& text) {
    std::string out, key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t plus = text.find('+', start);
        std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        start = plus == std::string::npos ? text.size() + 1 : plus + 1;
        if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
            out += "<Primary>";
        else if (part == "Cmd" || part == "Command" || part == "Super" || part == "Meta")
            out += "<Super>";
        else if (part == "Alt" || part == "Option")
            out += "<Alt>";
        else if (part == "Shift")
            out += "<Shift>";
        else
            key = part;
    }
    if (key.empty()) return {};
    if (key.size() == 1) key = std::string(1, char(std::tolower(static_cast<unsigned char>(key[0]))));
    std::string accel = out + key;
    guint keyval = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accel.c_str(), &keyval, &mods);
    return keyval ? accel : std::string{};
}

GtkApp* app_of(gpointer data) { return static_cast<GtkApp*>(data); }

WebKitWebView* main_view(GtkApp& app) {
    auto win = app.gtk_window(app.config().window.label);
    return win && win->page() ? win->page()->view() : nullptr;
}

void edit(GtkApp& app, const char* command) {
    if (WebKitWebView* view = main_view(app)) webkit_web_view_execute_editing_command(view, command);
}

// Undo, Redo and Select All are offered to the page first: the focused
// editable element that is not a text field (an editor that keeps its own
// history and selection) gets a cancelable event: beforeinput of the input
// type `k`, or for Select All the key Ctrl+A that the accelerator took. When
// the page cancels it, WebKit's own command does not run.
constexpr const char* kOfferEdit = R"JS(
const t = document.activeElement;
if (!t || !t.isContentEditable) return false;
const e = k === 'selectAll'
  ? new KeyboardEvent('keydown', { key: 'a', code: 'KeyA', ctrlKey: true, bubbles: true, cancelable: true, composed: true })
  : new InputEvent('beforeinput', { inputType: k, bubbles: true, cancelable: true, composed: true });
return !t.dispatchEvent(e);
)JS";

void offer_edit(GtkApp& app, const char* command, const char* kind) {
    WebKitWebView* view = main_view(app);
    if (!view) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(kind));
    webkit_web_view_call_async_javascript_function(
        view, kOfferEdit, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            bool taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            if (!taken) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(source), static_cast<const char*>(data));
        },
        const_cast<char*>(command));
}

struct MenuActions {
    static void own(GSimpleAction*, GVariant* target, gpointer data) {
        GtkApp& app = *app_of(data);
        std::string id = g_variant_get_string(target, nullptr);
        if (!app.hooks().on_menu_event) return;
        try {
            app.hooks().on_menu_event(app, id);
        } catch (...) {
        }
    }
    static void about(GSimpleAction*, GVariant*, gpointer data) {
        GtkApp& app = *app_of(data);
        const AboutInfo& info = app.about();
        GtkWindow* parent = nullptr;
        if (auto win = app.gtk_window(app.config().window.label))
            if (win->widget() && gtk_widget_get_visible(win->widget())) parent = GTK_WINDOW(win->widget());
        gtk_show_about_dialog(parent, "program-name", info.name.c_str(), "version", info.version.c_str(),
                              "comments", info.comment.c_str(), "title", ("About " + info.name).c_str(), "logo-icon-name", "",
                              nullptr);
    }
    static void quit(GSimpleAction*, GVariant*, gpointer data) { app_of(data)->quit(); }
    static void hide(GSimpleAction*, GVariant*, gpointer data) {
        if (auto win = app_of(data)->gtk_window(app_of(data)->config().window.label))
            if (win->widget()) gtk_widget_hide(win->widget());
    }
    // Hiding the other programs and showing them again have no meaning here.
    static void nothing(GSimpleAction*, GVariant*, gpointer) {}
    static void undo(GSimpleAction*, GVariant*, gpointer d) {
        offer_edit(*app_of(d), WEBKIT_EDITING_COMMAND_UNDO, "historyUndo");
    }
    static void redo(GSimpleAction*, GVariant*, gpointer d) {
        offer_edit(*app_of(d), WEBKIT_EDITING_COMMAND_REDO, "historyRedo");
    }
    static void cut(GSimpleAction*, GVariant*, gpointer d) { edit(*app_of(d), WEBKIT_EDITING_COMMAND_CUT); }
    static void copy(GSimpleAction*, GVariant*, gpointer d) { edit(*app_of(d), WEBKIT_EDITING_COMMAND_COPY); }
    static void paste(GSimpleAction*, GVariant*, gpointer d) {
        edit(*app_of(d), WEBKIT_EDITING_COMMAND_PASTE);
        if (WebKitWebView* view = main_view(*app_of(d))) supply_clipboard_image(view);
    }
    static void select_all(GSimpleAction*, GVariant*, gpointer d) {
        offer_edit(*app_of(d), WEBKIT_EDITING_COMMAND_SELECT_ALL, "selectAll");
    }
};

const char* action_of(Kind kind) {
    switch (kind) {
        case Kind::About: return "about";
        case Kind::Hide: return "hide";
        case Kind::HideOthers: return "hide-others";
        case Kind::ShowAll: return "show-all";
        case Kind::Quit: return "quit";
        case Kind::Undo: return "undo";
        case Kind::Redo: return "redo";
        case Kind::Cut: return "cut";
        case Kind::Copy: return "copy";
        case Kind::Paste: return "paste";
        case Kind::SelectAll: return "select-all";
        default: return nullptr;
    }
}

}  // namespace

void install_menu(GtkApp& app, const Menu& menu) {
    GtkApplication* gapp = app.gapp();
    app.set_about(menu.about);
    static const GActionEntry entries[] = {
        {"menu-item", MenuActions::own, "s", nullptr, nullptr, {}},
        {"about", MenuActions::about, nullptr, nullptr, nullptr, {}},
        {"hide", MenuActions::hide, nullptr, nullptr, nullptr, {}},
        {"hide-others", MenuActions::nothing, nullptr, nullptr, nullptr, {}},
        {"show-all", MenuActions::nothing, nullptr, nullptr, nullptr, {}},
        {"quit", MenuActions::quit, nullptr, nullptr, nullptr, {}},
        {"undo", MenuActions::undo, nullptr, nullptr, nullptr, {}},
        {"redo", MenuActions::redo, nullptr, nullptr, nullptr, {}},
        {"cut", MenuActions::cut, nullptr, nullptr, nullptr, {}},
        {"copy", MenuActions::copy, nullptr, nullptr, nullptr, {}},
        {"paste", MenuActions::paste, nullptr, nullptr, nullptr, {}},
        {"select-all", MenuActions::select_all, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(gapp), entries, G_N_ELEMENTS(entries), &app);

    GMenu* bar = g_menu_new();
    for (const Submenu& sub : menu.submenus) {
        if (sub.title.empty()) throw std::runtime_error("a submenu has no title");
        GMenu* submenu = g_menu_new();
        GMenu* section = g_menu_new();
        auto close_section = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (const MenuItem& item : sub.items) {
            if (item.kind == Kind::Separator) {
                close_section();
                continue;
            }
            GMenuItem* entry = g_menu_item_new(item.text.c_str(), nullptr);
            std::string detailed;
            if (item.kind == Kind::Own) {
                if (item.id.empty()) throw std::runtime_error("menu item \"" + item.text + "\" has no id");
                GVariant* target = g_variant_new_string(item.id.c_str());
                g_menu_item_set_action_and_target_value(entry, "app.menu-item", target);
                gchar* printed = g_action_print_detailed_name("app.menu-item", target);
                detailed = printed;
                g_free(printed);
            } else {
                detailed = std::string("app.") + action_of(item.kind);
                g_menu_item_set_detailed_action(entry, detailed.c_str());
            }
            std::string accel = gtk_accelerator(item.accelerator);
            if (!accel.empty()) {
                g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
                // The page handles the editing keys itself; only the program's
                // own items, Hide and Quit take their keys from it.
                if (item.kind == Kind::Own || item.kind == Kind::Hide || item.kind == Kind::Quit) {
                    const char* accels[] = {accel.c_str(), nullptr};
                    gtk_application_set_accels_for_action(gapp, detailed.c_str(), accels);
                }
            }
            g_menu_append_item(section, entry);
            g_object_unref(entry);
        }
        close_section();
        g_object_unref(section);
        g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
    gtk_application_set_menubar(gapp, G_MENU_MODEL(bar));
    g_object_unref(bar);
}

namespace {

// The key last handed to the page ahead of the accelerators (main thread).
struct OfferedKey {
    guint32 time = 0;
    guint16 code = 0;
    guint keyval = 0;
    guint state = 0;
    bool set = false;
};
OfferedKey offered;

bool is_offered(const GdkEventKey* event) {
    return offered.set && offered.time == event->time && offered.code == event->hardware_keycode &&
           offered.keyval == event->keyval && offered.state == guint(event->state);
}

bool is_menu_accelerator(GtkApplication* gapp, const GdkEventKey* event) {
    const auto mods = GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask());
    gchar* name = gtk_accelerator_name(gdk_keyval_to_lower(event->keyval), mods);
    gchar** actions = gtk_application_get_actions_for_accel(gapp, name);
    const bool found = actions && actions[0];
    g_strfreev(actions);
    g_free(name);
    return found;
}

}  // namespace

bool route_key_press(GtkApp& app, GtkWindow* window, WebKitWebView* view, GdkEventKey* event) {
    if (event->type != GDK_KEY_PRESS) return false;
    // WebKitGTK reads only GDK's Meta as the meta key, and X keymaps put
    // Meta on Alt's modifier or nowhere; Super (Mod4) would never show.
    if ((event->state & GDK_SUPER_MASK) && !(event->state & GDK_META_MASK))
        event->state = GdkModifierType(event->state | GDK_META_MASK);
    if (!view) return false;
    if (is_offered(event)) {
        // The page left the key: WebKit hands it back to the window. The
        // view takes this copy as its own (else it would pass the next key
        // on without showing it to the page), then the accelerator runs.
        offered.set = false;
        gtk_window_propagate_key_event(window, event);
        gtk_window_activate_key(window, event);
        return true;
    }
    if (gtk_window_get_focus(window) != GTK_WIDGET(view) || !is_menu_accelerator(app.gapp(), event)) return false;
    // GTK would run the accelerator before the page saw the key: while the
    // shortcut popover records a chord, Ctrl+Q must reach it, not quit.
    // The window's own paste-key handler, which hands the page the
    // clipboard's image, comes after this one: do its part here.
    if (is_paste_key(event)) supply_clipboard_image(view);
    offered = {event->time, event->hardware_keycode, event->keyval, guint(event->state), true};
    gtk_widget_event(GTK_WIDGET(view), reinterpret_cast<GdkEvent*>(event));
    return true;
}

bool popup_app_menu(GtkApp& app, GtkWidget* widget, const GdkEvent* event, bool at_pointer) {
    GMenuModel* model = gtk_application_get_menubar(app.gapp());
    if (!model || !widget || !gtk_widget_get_realized(widget)) return false;
    GtkWidget* menu = gtk_menu_new_from_model(model);
    // Attached, the menu reaches the application's actions through the
    // window, and shows each item's accelerator.
    gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
        // The chosen item is activated after the menu closes: destroy later.
        g_idle_add(
            [](gpointer m) -> gboolean {
                gtk_widget_destroy(GTK_WIDGET(m));
                return G_SOURCE_REMOVE;
            },
            shell);
    }), nullptr);
    if (at_pointer)
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), widget, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    if (!gtk_widget_get_visible(menu)) {
        // No grab to be had (another program holds the pointer or keyboard).
        gtk_widget_destroy(menu);
        return false;
    }
    if (!at_pointer) gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
    return true;
}

}  // namespace zelk::platform::gtk
