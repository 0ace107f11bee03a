// WebKitGTK gives a page's paste event no clipboard data when the paste
// comes from the keyboard (a text field still receives the text itself). A
// copied image would never reach the page that way, so on the paste keys (and
// the menu's Paste) the shell reads the clipboard's image and hands it to the page as a second
// paste event whose data holds the image as a file, as a browser's paste
// event does. The image is not decoded here: the page decodes and bounds it.
#include "platform/gtk/internal.hpp"

namespace zelk::platform::gtk {

namespace {

// The image types taken, in order of preference, and the most bytes handed
// over (the Base64 payload limit of the page's own images).
constexpr const char* kImageTypes[] = {"image/png", "image/jpeg", "image/gif", "image/bmp", "image/webp"};
constexpr gint kMaxImageBytes = 64 << 20;

// Runs in the page with `b` (the Base64 bytes) and `t` (their type).
constexpr const char* kDispatchPaste = R"JS(
const text = atob(b);
const bytes = new Uint8Array(text.length);
for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
const data = new DataTransfer();
data.items.add(new File([bytes], 'pasted image', { type: t }));
const target = document.activeElement || document.body;
target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true, composed: true }));
return true;
)JS";

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// The view is held (a reference) from the key press until the page has it.
void contents_received(GtkClipboard*, GtkSelectionData* selection, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    gint length = selection ? gtk_selection_data_get_length(selection) : -1;
    if (length > 0 && length <= kMaxImageBytes) {
        gchar* type = gdk_atom_name(gtk_selection_data_get_target(selection));
        gchar* base64 = g_base64_encode(gtk_selection_data_get_data(selection), gsize(length));
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "b", g_variant_new_take_string(base64));
        g_variant_builder_add(&args, "{sv}", "t", g_variant_new_string(type));
        g_free(type);
        call_page_function(view, kDispatchPaste, g_variant_builder_end(&args));
    }
    g_object_unref(view);
}

void targets_received(GtkClipboard* board, GdkAtom* atoms, gint count, gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    for (const char* wanted : kImageTypes) {
        GdkAtom atom = gdk_atom_intern_static_string(wanted);
        for (gint i = 0; i < count; ++i) {
            if (atoms[i] != atom) continue;
            // The reference goes on to the next callback.
            gtk_clipboard_request_contents(board, atom, contents_received, view);
            return;
        }
    }
    g_object_unref(view);
}

// On the window: the web view takes its keys before its own key-press
// signal would tell of them.
gboolean key_pressed(GtkWidget*, GdkEventKey* event, gpointer view) {
    if (is_paste_key(event) && gtk_widget_has_focus(GTK_WIDGET(view)))
        supply_clipboard_image(WEBKIT_WEB_VIEW(view));
    return FALSE;  // the web view handles the key as always
}

void hierarchy_changed(GtkWidget* view, GtkWidget* previous, gpointer) {
    if (previous) g_signal_handlers_disconnect_by_func(previous, gpointer(key_pressed), view);
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return;
    g_signal_handlers_disconnect_by_func(top, gpointer(key_pressed), view);  // once per window
    g_signal_connect(top, "key-press-event", G_CALLBACK(key_pressed), view);
}

}  // namespace

bool is_paste_key(const GdkEventKey* event) {
    guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    return (mods == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_v) ||
           (mods == GDK_SHIFT_MASK && (event->keyval == GDK_KEY_Insert || event->keyval == GDK_KEY_KP_Insert));
}

void supply_clipboard_image(WebKitWebView* view) {
    gtk_clipboard_request_targets(clipboard(), targets_received, g_object_ref(view));
}

void supply_pasted_images(WebKitWebView* view) {
    g_signal_connect(view, "hierarchy-changed", G_CALLBACK(hierarchy_changed), nullptr);
    hierarchy_changed(GTK_WIDGET(view), nullptr, nullptr);
}

}  // namespace zelk::platform::gtk
