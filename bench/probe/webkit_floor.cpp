// The floor that bench/startup measures the app against: the least a
// WebKitGTK program does to show a page. A GTK window of the app's first
// size (1040 by 680, centred), a web view with compositing off on the
// default web context, and a one-line page; no set-up of any kind. It runs
// until it is signalled (SIGTERM, SIGINT) or its window is closed.
//   zelk_webkit_floor [WIDTH HEIGHT]
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {
gboolean quit(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}
}  // namespace

int main(int argc, char** argv) {
    int width = argc > 2 ? std::atoi(argv[1]) : 1040;
    int height = argc > 2 ? std::atoi(argv[2]) : 680;
    gtk_init(nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Minimal page</p>", nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, quit, nullptr);
    g_unix_signal_add(SIGINT, quit, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
