// The web view: the app's URL scheme, the navigation rule, the IPC channel
// with its capability check, events to the page, and crash recovery.
#include "platform/gtk/internal.hpp"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace zelk::platform::gtk {

namespace {

// Hosts the page in a WebKitGTK view and carries what passes between it and the program. Requests
// under the app's scheme are answered from the asset lookup in the options. A script message is
// measured, parsed and checked, then becomes a PendingCall, which either a built-in shell_ command
// or the on_command hook answers. Answers go back over the main thread through WebPage::answer,
// which also clears the call from pending_. Events go the other way to the handlers in listeners_.
// Both tables belong to one document: a committed load or a dead web process empties them.
constexpr std::size_t kMaxNesting = 128;
// The largest raw message the page may send, in bytes: room for a 64 MiB
// text once JSON-escaped, or a 64 MiB PNG in Base64, with its envelope.
constexpr std::size_t kMaxMessageBytes = std::size_t(160) << 20;
// How much of a refused command name an error shows, in bytes.
constexpr std::size_t kShownNameBytes = 64;

// A command name as an error may show it: each control character written as
// a backslash, "u" and four hex digits, the name cut after kShownNameBytes
// bytes at a character boundary, with "…" when cut.
std::string shown_command_name(const std::string& name) {
    std::string out;
    std::size_t i = 0;
    while (i < name.size() && i < kShownNameBytes) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            // Backslash, "u", four digits and the terminator take seven of the eight bytes.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
            ++i;
            continue;
        }
        // The lead byte tells the length of the UTF-8 character: 0xC3 starts two bytes, 0xE2
        // three, 0xF0 four. This relies on valid UTF-8, which the JSON parser has already required
        // of the name.
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // A character that would cross the limit is left out whole: at i = 63 a two-byte character
        // would end at 65, so the loop stops with i still at 63.
        if (i + len > kShownNameBytes) break;
        out.append(name, i, len);
        i += len;
    }
    // Stopping short of the end is what marks a cut. A name of exactly 64 ASCII bytes leaves i
    // equal to its size and gets no "…".
    if (i < name.size()) out += "\u2026";
    return out;
}

// True when the JSON text nests arrays and objects at most `limit` deep.
bool nesting_within(const std::string& text, std::size_t limit) {
    // One pass over the raw text, before a parser builds anything from it. Only brackets outside
    // strings count, so "[[1]]" reaches depth 2 while a bracket inside quotes adds nothing.
    // Malformed text may pass here; the parser refuses it afterwards.
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The flag covers just the one character after a backslash. In a string that ends with
            // two backslashes the second one clears the flag, so the quote after them does close
            // the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With a limit of 128 the scan gives up at the 129th bracket open at once, without
            // reading the rest.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // count below zero.
            --depth;
        }
    }
    return true;
}

// False when a string of the page surely has more than `limit` bytes in
// UTF-8, judged by its length in UTF-16 units (never more than its bytes),
// so an oversized message is refused before it is copied out of the page.
bool page_string_fits(JSCValue* value, std::size_t limit) {
    // The property is read from the page's own string, without converting the string. A length
    // that is missing or not a number counts as not fitting. Passing is no proof of size: "é" has
    // length 1 but two bytes, so on_message measures the copied text again.
    JSCValue* length = jsc_value_object_get_property(value, "length");
    if (!length) return false;
    bool fits = jsc_value_is_number(length) && jsc_value_to_double(length) <= double(limit);
    g_object_unref(length);
    return fits;
}

// Accepts 1 to 128 bytes of letters, digits and the four marks listed; an empty name fails. The
// loop takes unsigned char because std::isalnum is undefined for the negative values a plain char
// can hold.
bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > 128) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    return true;
}

// Ends one call from the page and gives up the two references on_message took for it, on the reply
// and on the context. It must therefore run once per call, and neither pointer may be used by the
// caller afterwards. On success the JSON goes over as a JavaScript string, not as a parsed value.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok, const std::string& text) {
    if (ok) {
        JSCValue* value = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
}

// Sends the body without copying it. body must not be null, since its data and size are read
// straight away.
void respond(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& mime,
             std::shared_ptr<const std::string> body, const std::string& csp) {
    // WebKit may read the stream after this function has returned, so the bytes need an owner of
    // their own. This heap copy of the shared pointer is that owner; the free function deletes it
    // when the last reference to the GBytes goes.
    auto* keep = new std::shared_ptr<const std::string>(body);
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, keep);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so the one from their creation can go now.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body->size()));
    webkit_uri_scheme_response_set_status(response, guint(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    // The policy travels as a header of the response, so the 404 answer carries it as well as a
    // found asset.
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// True when the URI parses, its scheme equals the configured one and its host is exactly
// "localhost"; the path and query play no part. Both serve_scheme_request and on_message rely on
// it. A null or malformed URI is not our own.
bool on_own_origin(const std::string& scheme, const char* uri) {
    if (!uri) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return false;
    // Both strings belong to the parsed URI, so the comparison has to be finished before the unref
    // below.
    const char* s = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool ok = s && host && scheme == s && std::string_view(host) == "localhost";
    g_uri_unref(parsed);
    return ok;
}

// Answers a request for the app's scheme, with data being the GtkApp. Another host, no lookup in
// the options, an unknown path, an asset without a body and a lookup that throws all end in the
// same 404, so the request gets one response whichever way it goes.
void serve_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<GtkApp*>(data);
    const std::string& csp = app->config().csp;
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<SchemeAsset> asset;
    if (on_own_origin(app->config().scheme, uri) && app->options().assets) {
        // The origin check gives back only a bool, so the URI is parsed again for its path. With
        // these flags GLib decodes percent escapes: "/a%20b" reaches the lookup as "/a b".
        if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
            std::string path = g_uri_get_path(parsed);
            g_uri_unref(parsed);
            // A URI that stops after the host has an empty path; the lookup sees "/" for it, the
            // same as with the slash written.
            if (path.empty()) path = "/";
            try {
                asset = app->options().assets(path);
            } catch (...) {
                // An exception must not unwind through WebKit's C frames, so a failing lookup
                // counts as an asset that is not there.
                asset.reset();
            }
        }
    }
    if (asset && asset->body) {
        respond(request, 200, "OK", asset->mime, asset->body, csp);
    } else {
        // Built at the first 404 and shared by the later ones; respond() keeps its own hold on it.
        static const auto not_found = std::make_shared<const std::string>("not found");
        respond(request, 404, "Not Found", "text/plain", not_found, csp);
    }
}

// ------------------------------------------------------------ pending call

// The answer slot of one call from the page. Answering carries the answer
// to the main thread, where the page gets it; a slot dropped unanswered
// answers with an error, so every call is answered exactly once.
class PendingCall final : public Responder {
public:
    // Takes over the references on_message has just added to reply and ctx. The page is held
    // weakly, because a command may finish after the page is gone; the app is a plain reference
    // and has to outlive the call.
    PendingCall(GtkApp& app, std::weak_ptr<WebPage> page, std::uint64_t id, std::string name,
                WebKitScriptMessageReply* reply, JSCContext* ctx)
        : app_(app), page_(std::move(page)), id_(id), name_(std::move(name)), reply_(reply), ctx_(ctx) {}
    // Runs when the last holder lets go; pending_ does not count, as it holds calls weakly. The
    // reject still reaches deliver_reject of this class, since its members are intact until this
    // body ends.
    ~PendingCall() override {
        if (!answered()) reject("command " + name_ + " was dropped without an answer");
    }

protected:
    void deliver_resolve(std::string json) override { send(true, std::move(json)); }
    void deliver_reject(std::string message) override { send(false, std::move(message)); }

private:
    // Both pointers are taken out of the slot first, so a second send finds a null reply and does
    // nothing. From then on the queued function owns the two references and must hand them to
    // send_reply on either branch.
    void send(bool ok, std::string text) {
        auto* reply = std::exchange(reply_, nullptr);
        auto* ctx = std::exchange(ctx_, nullptr);
        if (!reply) return;
        // The weak page is copied into the function and locked only when it runs, as the page may
        // go away between queueing and running. Without a page there is no entry in pending_ to
        // erase, but the reply and context still have to be released.
        app_.on_main_soon([page = page_, id = id_, reply, ctx, ok, text = std::move(text)] {
            if (auto p = page.lock()) p->answer(id, reply, ctx, ok, text);
            else send_reply(reply, ctx, ok, text);
        });
    }

    GtkApp& app_;
    std::weak_ptr<WebPage> page_;
    std::uint64_t id_;
    std::string name_;
    WebKitScriptMessageReply* reply_;
    JSCContext* ctx_;
};

// ------------------------------------------------------------------ page

struct PageSignals {
    // on_message either answers at once or takes its own reference to the reply and answers later.
    // TRUE tells WebKit in both cases that the message has been taken.
    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
        static_cast<WebPage*>(self)->on_message(value, reply);
        return TRUE;
    }
    // TRUE means the decision was made here; FALSE leaves it to WebKit's default.
    static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
        auto* page = static_cast<WebPage*>(self);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                // Refusal is the starting point: a missing URI, a missing hook or a hook that
                // throws leaves the page where it is. The hook has to say yes for a navigation to
                // go ahead.
                bool allowed = false;
                if (uri && page->app_.hooks().allow_navigation) {
                    try {
                        allowed = page->app_.hooks().allow_navigation(uri);
                    } catch (...) {
                        allowed = false;
                    }
                }
                if (allowed) webkit_policy_decision_use(decision);
                else webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                webkit_policy_decision_ignore(decision);
                return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                // What the view cannot show would become a download.
                if (!webkit_response_policy_decision_is_mime_type_supported(
                        WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                return FALSE;
            default:
                return FALSE;
        }
    }
    // Null tells WebKit that no view was made for the request, so script that asks for a new
    // window gets none.
    static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
    // Requests such as camera, location or notifications are turned down without a question to the
    // user.
    static gboolean permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        return TRUE;
    }
    static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        static_cast<WebPage*>(self)->on_load_changed(event);
    }
    static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        static_cast<WebPage*>(self)->on_terminated(reason);
    }
    static gboolean context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                 WebKitHitTestResult* hit, gpointer self) {
        // Outside a text field the application menu opens here: the window
        // has no menu bar.
        if (!webkit_hit_test_result_context_is_editable(hit) &&
            popup_app_menu(static_cast<WebPage*>(self)->app_, GTK_WIDGET(view), event, true))
            return TRUE;
        // Only the editing items stay.
        std::vector<WebKitContextMenuItem*> drop;
        // Unwanted items are gathered first and removed in a second loop, because removing one
        // while walking would change the list under the iterator. Separators and submenus match
        // none of the kept actions, so they go too.
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = static_cast<WebKitContextMenuItem*>(l->data);
            switch (webkit_context_menu_item_get_stock_action(item)) {
                case WEBKIT_CONTEXT_MENU_ACTION_CUT:
                case WEBKIT_CONTEXT_MENU_ACTION_COPY:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
                case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
                case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
                    break;
                default:
                    drop.push_back(item);
            }
        }
        for (auto* item : drop) webkit_context_menu_remove(menu, item);
        // TRUE stops the menu from being shown, so removing all the items does not leave an empty
        // box on the screen.
        return webkit_context_menu_get_n_items(menu) == 0;
    }
    // FALSE passes the event on to the view; the press is only noted for a later begin_drag.
    static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
        static_cast<WebPage*>(self)->note_button(event);
        return FALSE;
    }
    static gboolean button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
        static_cast<WebPage*>(self)->note_button(event);
        return FALSE;
    }
};

// Only stores the references; create() makes the view and must run before load(). The object has
// to be owned by a shared_ptr, because on_message calls weak_from_this().
WebPage::WebPage(GtkApp& app, GtkWin& win) : app_(app), win_(win) {}

void WebPage::create() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start, so it has run before the page's own scripts look for the
    // channel. Only the top frame gets it.
    WebKitUserScript* script = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The handler's name is the detail of the signal, so this connection hears that handler alone.
    // It is made before the handler is registered, so that no message can arrive with nobody
    // listening.
    std::string signal = std::string("script-message-with-reply-received::") + kIpcHandler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(PageSignals::message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kIpcHandler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    // The web inspector is available only in builds without NDEBUG.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, app_.options().console_to_stdout);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context and the content manager can be given only while the view is being constructed,
    // hence g_object_new with properties instead of setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                         "user-content-manager", content, "settings", settings, nullptr));
    g_object_ref_sink(view_);  // kept for the whole run
    // The view holds its own references to both objects; these two drop the ones from their
    // creation.
    g_object_unref(content);
    g_object_unref(settings);

    GdkRGBA clear{0, 0, 0, 0};
    // The view otherwise paints an opaque ground behind the page, which would cover the window's
    // transparency.
    if (app_.config().window.transparent) webkit_web_view_set_background_color(view_, &clear);

    supply_pasted_images(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(PageSignals::decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(PageSignals::create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(PageSignals::permission), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(PageSignals::load_changed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(PageSignals::terminated), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(PageSignals::context_menu), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(PageSignals::button_press), this);
    g_signal_connect(view_, "button-release-event", G_CALLBACK(PageSignals::button_release), this);
}

void WebPage::load(const std::string& url) {
    // Kept for on_terminated, which loads the same address again after the first crash.
    start_url_ = url;
    webkit_web_view_load_uri(view_, url.c_str());
}

// The checks run from cheap to costly: type, length inside the page, bytes, nesting, then a full
// parse. Only a message that passes them and is allowed becomes a PendingCall; a refused one is
// answered on the spot and leaves no entry behind.
void WebPage::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    // Borrowed from the message; a reference is added further down only if the call goes on.
    JSCContext* ctx = jsc_value_get_context(message);
    std::string name;
    std::string args_json = "{}";
    bool valid = false;
    if (jsc_value_is_string(message) && page_string_fits(message, kMaxMessageBytes)) {
        char* raw = jsc_value_to_string(message);
        std::string text = raw ? raw : "";
        g_free(raw);
        // The byte count is exact here, where the earlier test used UTF-16 units. The nesting
        // limit matters to dump() below, which goes down nested values by recursion and so uses
        // stack for each level.
        if (text.size() <= kMaxMessageBytes && nesting_within(text, kMaxNesting)) {
            // With exceptions switched off, malformed text gives a discarded value. That is no
            // object, so it falls through to the "invalid IPC message" answer.
            auto doc = nlohmann::json::parse(text, nullptr, false);
            if (doc.is_object()) {
                auto cmd = doc.find("cmd");
                if (cmd != doc.end() && cmd->is_string()) {
                    name = cmd->get<std::string>();
                    auto args = doc.find("args");
                    // The arguments are written out again as JSON text for the handler. Absent or
                    // null ones stay "{}", but an array or a number passes as it is, so handlers
                    // cannot count on an object.
                    if (args != doc.end() && !args->is_null()) args_json = args->dump();
                    valid = true;
                }
            }
        }
    }
    if (!valid) {
        webkit_script_message_reply_return_error_message(reply, "invalid IPC message");
        return;
    }
    const AppConfig& config = app_.config();
    // The address is looked up again for each message, because the view may have moved on since
    // the script was injected. All four refusals give the same text, with the name made printable
    // because the page chose it.
    if (failed_ || app_.shutting_down() || !capability_allows(config, name) ||
        !on_own_origin(config.scheme, webkit_web_view_get_uri(view_))) {
        webkit_script_message_reply_return_error_message(
            reply, ("command " + shown_command_name(name) + " not allowed").c_str());
        return;
    }
    std::uint64_t id = next_call_++;
    // WebKit's hold on the reply and the context may end when the signal handler returns, while
    // the answer can come much later. PendingCall takes over these two references, and send_reply
    // gives them back.
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    auto call = std::make_shared<PendingCall>(app_, weak_from_this(), id, name, reply, ctx);
    // The map does not keep the call alive. If the handler drops its copy unanswered, the
    // destructor of PendingCall still sends an error to the page.
    pending_[id] = call;
    // Names with this prefix do not reach the hook, even unknown ones. They have passed the same
    // capability check as the others.
    if (name.rfind("shell_", 0) == 0) {
        handle_shell_command(name, args_json, call);
        return;
    }
    // The hook returns true once it has taken the command, and may keep the call to answer later;
    // false means it does not know the name.
    bool handled = false;
    try {
        if (app_.hooks().on_command)
            handled = app_.hooks().on_command(app_, CommandCall{name, args_json, win_.label(), call});
    } catch (const std::exception& e) {
        // A throw counts as handled, so "not found" is not sent on top of this error.
        call->reject(e.what());
        handled = true;
    } catch (...) {
        call->reject("command " + name + " failed");
        handled = true;
    }
    if (!handled) call->reject("command " + name + " not found");
}

void WebPage::handle_shell_command(const std::string& name, const std::string& args_json,
                                   const std::shared_ptr<Responder>& responder) {
    // If the text does not parse, args is no object and both lookups below return nothing, so the
    // command refuses its arguments in the usual way.
    auto args = nlohmann::json::parse(args_json, nullptr, false);
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto number_of = [&](const char* key) -> std::optional<double> {
        if (!args.is_object()) return std::nullopt;
        auto it = args.find(key);
        if (it == args.end() || !it->is_number()) return std::nullopt;
        double v = it->get<double>();
        // Handlers and ids are whole numbers from zero up: 3 and 3.0 pass, while -1 and 2.5 count
        // as missing.
        if (!std::isfinite(v) || v < 0 || v != std::floor(v)) return std::nullopt;
        return v;
    };
    if (name == "shell_event_listen") {
        auto event = text_of("event");
        auto handler = number_of("handler");
        if (!event || !valid_event_name(*event))
            return responder->reject("invalid args `event` for command shell_event_listen");
        if (!handler) return responder->reject("invalid args `handler` for command shell_event_listen");
        // The page gets this id as its answer and sends it back as eventId to unsubscribe.
        // Listening twice with the same handler makes two entries, and an event then reaches both.
        std::uint64_t id = next_listener_++;
        listeners_.push_back({id, *event, *handler});
        return responder->resolve(std::to_string(id));
    }
    if (name == "shell_event_unlisten") {
        auto event = text_of("event");
        auto id = number_of("eventId");
        if (!event) return responder->reject("invalid args `event` for command shell_event_unlisten");
        if (!id) return responder->reject("invalid args `eventId` for command shell_event_unlisten");
        // Id and event name must both match. An id that is not there removes nothing and still
        // resolves, so unsubscribing twice does no harm.
        std::erase_if(listeners_, [&](const Listener& l) { return l.id == *id && l.event == *event; });
        return responder->resolve("null");
    }
    if (name == "shell_start_dragging") {
        // The result is not passed on: the page gets null whether or not a drag began.
        begin_drag();
        return responder->resolve("null");
    }
    responder->reject("command " + name + " not found");
}

// Last step of an answer, on the main thread. Erasing an id that reject_pending has already
// cleared does nothing, so the reply and context are released either way.
void WebPage::answer(std::uint64_t id, WebKitScriptMessageReply* reply, JSCContext* ctx, bool ok,
                     const std::string& text) {
    pending_.erase(id);
    send_reply(reply, ctx, ok, text);
}

// Strong references are collected and the map is emptied before the first reject, so nothing a
// reject sets off can change the map during a walk. Entries whose call is already gone are
// skipped; their destructor has seen to the answer.
void WebPage::reject_pending(const std::string& why) {
    std::vector<std::shared_ptr<PendingCall>> calls;
    for (auto& [id, weak] : pending_)
        if (auto call = weak.lock()) calls.push_back(call);
    pending_.clear();
    for (auto& call : calls) call->reject(why);
}

// Calls the page once for each matching listener, in the order they subscribed. After
// show_failure() there is no page on the screen to tell, so nothing is sent.
void WebPage::emit(const std::string& event, const std::string& payload_json) {
    if (failed_ || !view_) return;
    for (const auto& l : listeners_) {
        if (l.event != event) continue;
        GVariantBuilder builder;
        // The keys of this dictionary become the parameter names of the function body below. The
        // payload thus arrives as a string value instead of being pasted into script text, and its
        // quotes need no escaping.
        g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&builder, "{sv}", "h", g_variant_new_double(l.handler));
        g_variant_builder_add(&builder, "{sv}", "i", g_variant_new_double(double(l.id)));
        g_variant_builder_add(&builder, "{sv}", "e", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&builder, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
        call_page_function(view_, "return window.__ZELK_IPC_EVENT__(h, i, e, p);", g_variant_builder_end(&builder));
    }
}

// Runs body as the inside of a function in the page's main script world, with args as its
// parameters; -1 means body ends at its terminator. The caller does not wait, and learns nothing
// of a result or a script error.
void call_page_function(WebKitWebView* view, const char* body, GVariant* args) {
    webkit_web_view_call_async_javascript_function(
        view, body, -1, args, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            // Finishing is needed even though the outcome is dropped: it hands over the value or
            // the error, and both have to be freed.
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
        },
        nullptr);
}

// Commit is the point where the new document replaces the old one, and it comes before the
// finished event. on_page_loaded therefore runs when the old subscriptions are long cleared and
// the new document may have made its own. WebKit reports finished after a failed load too.
void WebPage::on_load_changed(WebKitLoadEvent event) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document: the old one's subscriptions and calls are over.
        listeners_.clear();
        reject_pending("the page was reloaded");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (app_.options().on_page_loaded) {
            const char* uri = webkit_web_view_get_uri(view_);
            app_.options().on_page_loaded(app_, uri ? uri : "");
        }
    }
}

// A process ended through the API, or during shutdown, is no crash. Otherwise the dead page's
// subscriptions and calls are dropped before anything is loaded again.
void WebPage::on_terminated(WebKitWebProcessTerminationReason reason) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || app_.shutting_down()) return;
    listeners_.clear();
    reject_pending("the page stopped");
    // The first crash loads the start address again; the second shows the failure text. A
    // successful reload does not set the count back.
    if (++crashes_ == 1) {
        webkit_web_view_load_uri(view_, start_url_.c_str());
        return;
    }
    show_failure();
}

void WebPage::show_failure() {
    if (failed_ || !win_.widget()) return;
    // Set before the widgets change. From here on_message refuses commands, emit sends nothing,
    // begin_drag returns false and a second call to this method does nothing.
    failed_ = true;
    GtkWidget* window = win_.widget();
    // The window is a GtkBin and holds one child, so the old content must leave before the box can
    // be added.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_container_remove(GTK_CONTAINER(window), child);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* label = gtk_label_new(
        "Zelkwork could not show its window. Quit Zelkwork and open it again.");
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_box_set_center_widget(GTK_BOX(box), label);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "box { background-color: #1f2023; } label { color: #e8e8ea; }", -1,
                                    nullptr);
    // A provider added to a style context styles that widget alone and not its children, so the
    // box and the label are each given it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(window), box);
    // New GTK widgets start hidden; adding the box to a visible window would not show it.
    gtk_widget_show_all(box);
    if (app_.options().on_page_failed) app_.options().on_page_failed(app_);
}

// The page asks for a drag by a message that arrives after the press event is gone. What the
// window manager needs from the press, its button, root position and time, is therefore kept here.
void WebPage::note_button(GdkEventButton* event) {
    // Double and triple clicks arrive as extra events of other types and are ignored. A release of
    // whichever button ends the noted press.
    if (event->type == GDK_BUTTON_PRESS) {
        pressed_ = true;
        press_button_ = event->button;
        press_x_ = event->x_root;
        press_y_ = event->y_root;
        press_time_ = event->time;
    } else if (event->type == GDK_BUTTON_RELEASE) {
        pressed_ = false;
    }
}

// Starts a window move only while a press of the primary button is held; otherwise it returns
// false and changes nothing.
bool WebPage::begin_drag() {
    if (!pressed_ || press_button_ != 1 || failed_ || !win_.widget()) return false;
    // The window manager takes over the pointer, so the release may not come back to the view.
    // Clearing the flag here means a further drag needs a new press.
    pressed_ = false;
    gtk_window_begin_move_drag(GTK_WINDOW(win_.widget()), gint(press_button_), gint(std::lround(press_x_)),
                               gint(std::lround(press_y_)), press_time_);
    return true;
}

}  // namespace zelk::platform::gtk
