// The clipboard and the dialogs. Both work on the main thread; callers on
// other threads wait for them.
#include "platform/gtk/internal.hpp"
#include "platform/gtk/x11_selection.hpp"

#include <condition_variable>
#include <limits>
#include <optional>

namespace zelk::platform::gtk {

namespace {

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// How long one read of the clipboard's text may take.
constexpr std::chrono::seconds kReadBudget{3};

struct ReadSlot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    ClipboardText result;

    void finish(ClipboardText text) {
        std::lock_guard lock(mutex);
        if (done) return;
        result = std::move(text);
        done = true;
        cv.notify_all();
    }
};

}  // namespace

// The text is read with Xlib (x11_selection.cpp) rather than through
// GtkClipboard: GTK's reader cut large entries short when they were read
// more than once.
ClipboardText GtkClipboardService::read_text() {
    if (app_.is_main_thread()) {
        // Only the main thread can serve the read: it turns the main loop
        // here until the read is over (it ends within its budget).
        auto result = std::make_shared<std::optional<ClipboardText>>();
        read_clipboard_text_x11(kReadBudget, [result](ClipboardText text) { *result = std::move(text); });
        while (!*result) g_main_context_iteration(nullptr, TRUE);
        return std::move(**result);
    }
    auto slot = std::make_shared<ReadSlot>();
    bool posted = app_.post_to_main([slot] {
        read_clipboard_text_x11(kReadBudget, [slot](ClipboardText text) { slot->finish(std::move(text)); });
    });
    if (!posted) return ClipboardText{ClipboardText::Status::Failed, {}, "the application is shutting down", false};
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, kReadBudget, [&] { return slot->done; }))
        return ClipboardText{ClipboardText::Status::Failed, {}, "the clipboard did not answer in time", false};
    return slot->result;
}

bool GtkClipboardService::write_text(const std::string& text) {
    return app_.call_on_main([text] {
        gtk_clipboard_set_text(clipboard(), text.data(), gint(text.size()));
        return true;
    }).value_or(false);
}

bool GtkClipboardService::write_image(std::uint32_t width, std::uint32_t height,
                                      const std::vector<std::uint8_t>& rgba) {
    constexpr std::uint64_t kMaxSide = 32768;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    std::uint64_t bytes = std::uint64_t(width) * height * 4;
    if (bytes != rgba.size() || std::uint64_t(width) * 4 > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    GBytes* data = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8, int(width), int(height),
                                                  int(width * 4));
    g_bytes_unref(data);
    if (!pixbuf) return false;
    auto done = app_.call_on_main([pixbuf] {
        gtk_clipboard_set_image(clipboard(), pixbuf);
        return true;
    });
    // The posted closure may still hold the image: let the main thread drop it.
    app_.on_main_soon([pixbuf] { g_object_unref(pixbuf); });
    return done.value_or(false);
}

bool GtkClipboardService::clear() {
    return app_.call_on_main([] {
        // Owning the selection first makes the release empty it for every
        // program, whoever owned it before.
        gtk_clipboard_set_text(clipboard(), "", 0);
        gtk_clipboard_clear(clipboard());
        return true;
    }).value_or(false);
}

// ---------------------------------------------------------------- dialogs

namespace {

template <class T>
struct DialogSlot {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    T value{};
    void finish(T v) {
        std::lock_guard lock(mutex);
        value = std::move(v);
        done = true;
        cv.notify_all();
    }
};

// The shown window a dialog is modal to: the one named, else the main one.
GtkWindow* parent_window(GtkApp& app, const std::string& label = {}) {
    if (auto win = app.gtk_window(label.empty() ? app.config().window.label : label))
        if (win->widget() && gtk_widget_get_visible(win->widget())) return GTK_WINDOW(win->widget());
    return nullptr;
}

// Runs a dialog that `build` makes on the main thread and waits for the
// answer that `read` takes from its response. The wait ends early only when
// the application shuts down.
template <class T>
T run_dialog(GtkApp& app, std::function<GtkWidget*()> build, std::function<T(GtkWidget*, int)> read, T fallback) {
    if (app.is_main_thread()) {
        GtkWidget* dialog = build();
        int response = gtk_dialog_run(GTK_DIALOG(dialog));
        T value = read(dialog, response);
        gtk_widget_destroy(dialog);
        return value;
    }
    auto slot = std::make_shared<DialogSlot<T>>();
    bool posted = app.post_to_main([slot, build, read, fallback] {
        GtkWidget* dialog = build();
        struct Carry {
            std::shared_ptr<DialogSlot<T>> slot;
            std::function<T(GtkWidget*, int)> read;
        };
        auto* carry = new Carry{slot, read};
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                auto* c = static_cast<Carry*>(data);
                c->slot->finish(c->read(GTK_WIDGET(d), response));
                gtk_widget_destroy(GTK_WIDGET(d));
            }),
            carry, [](gpointer data, GClosure*) { delete static_cast<Carry*>(data); }, GConnectFlags(0));
        gtk_widget_show(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    if (!posted) return fallback;
    std::unique_lock lock(slot->mutex);
    while (!slot->done) {
        slot->cv.wait_for(lock, std::chrono::milliseconds(250));
        if (!slot->done && app.shutting_down()) return fallback;
    }
    return slot->value;
}

}  // namespace

SaveDialogResult GtkDialogs::save_file(const SaveDialogRequest& request) {
    GtkApp& app = app_;
    return run_dialog<SaveDialogResult>(
        app_,
        [&app, request]() {
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                request.title.empty() ? "Save" : request.title.c_str(), parent_window(app, request.parent),
                GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT,
                nullptr);
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!request.default_name.empty()) gtk_file_chooser_set_current_name(chooser, request.default_name.c_str());
            if (!request.extensions.empty()) {
                GtkFileFilter* filter = gtk_file_filter_new();
                gtk_file_filter_set_name(filter, request.filter_name.empty() ? "Files" : request.filter_name.c_str());
                for (const auto& ext : request.extensions) {
                    std::string lower = "*." + ext, upper = lower;
                    for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
                    gtk_file_filter_add_pattern(filter, lower.c_str());
                    gtk_file_filter_add_pattern(filter, upper.c_str());
                }
                gtk_file_chooser_add_filter(chooser, filter);
            }
            return dialog;
        },
        [](GtkWidget* dialog, int response) {
            SaveDialogResult result;
            if (response != GTK_RESPONSE_ACCEPT) {
                result.cancelled = true;
                return result;
            }
            // Chosen, but not a plain local file (a remote location): no
            // path, and not cancelled either.
            gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (!name) return result;
            result.path = std::filesystem::path(name);
            g_free(name);
            return result;
        },
        SaveDialogResult{true, std::nullopt});
}

std::optional<std::size_t> GtkDialogs::message(const MessageDialogRequest& request) {
    GtkApp& app = app_;
    return run_dialog<std::optional<std::size_t>>(
        app_,
        [&app, request]() {
            GtkWidget* dialog = gtk_message_dialog_new(parent_window(app), GTK_DIALOG_MODAL,
                                                       request.warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
                                                       GTK_BUTTONS_NONE, "%s", request.title.c_str());
            if (!request.message.empty())
                gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
            gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
            std::vector<std::string> buttons = request.buttons;
            if (buttons.empty()) buttons.push_back("OK");
            for (std::size_t i = 0; i < buttons.size(); ++i)
                gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), int(i));
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
            return dialog;
        },
        [](GtkWidget*, int response) -> std::optional<std::size_t> {
            if (response < 0) return std::nullopt;
            return std::size_t(response);
        },
        std::optional<std::size_t>{});
}

}  // namespace zelk::platform::gtk
