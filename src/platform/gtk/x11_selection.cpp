// The clipboard's text read with Xlib on the main thread. Through
// GtkClipboard, a large entry (sent in incremental parts) read several times
// in a row came back with whole parts missing, or not at all, while a plain
// requestor reading the same owners got every byte each time. Here every
// read has its own hidden window and one property per step (targets, hint,
// text), every part is taken only from the notice of its own arrival, and the
// events come through GDK's event filter, so the main loop keeps running.
#include "platform/gtk/x11_selection.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Xlib's macros collide with the platform layer's names.
#undef None
#undef Status

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zelk::platform::gtk {

namespace {

constexpr ::Atom kNoAtom = 0;
// The hint that password managers add to a copied secret.
constexpr const char* kSecretHint = "x-kde-passwordManagerHint";
// More than any entry the app would accept: a larger one is refused rather
// than held in memory without end.
constexpr std::size_t kMaxBytes = std::size_t(64) << 20;
// How long the parts of a text found too large are still taken (and
// dropped) after the caller has its answer.
constexpr std::chrono::milliseconds kDrainBudget{10000};
// How much of a property one request fetches, in 32-bit units.
constexpr long kChunkLongs = 1L << 20;

ClipboardText failed(std::string why) {
    return ClipboardText{ClipboardText::Status::Failed, {}, std::move(why), false};
}

ClipboardText too_large() { return ClipboardText{ClipboardText::Status::TooLarge, {}, {}, false}; }

// Valid UTF-8, where a NUL is a character like any other.
bool utf8_with_nuls(const std::string& bytes) {
    std::size_t start = 0;
    while (start <= bytes.size()) {
        std::size_t nul = bytes.find('\0', start);
        std::size_t end = nul == std::string::npos ? bytes.size() : nul;
        if (end > start && !g_utf8_validate(bytes.data() + start, gssize(end - start), nullptr)) return false;
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    return true;
}

// One property as read from the requestor window.
struct Property {
    bool present = false;
    ::Atom type = kNoAtom;
    int format = 0;
    std::string bytes;                 // format 8
    std::vector<unsigned long> items;  // format 16 and 32, one value each
};

class Reader {
public:
    Reader(std::chrono::milliseconds budget, std::function<void(ClipboardText)> done)
        : budget_(budget), done_(std::move(done)) {}

    void start() {
        GdkDisplay* display = gdk_display_get_default();
        if (!display || !GDK_IS_X11_DISPLAY(display)) {
            finish(failed("the clipboard is not available on this display"));
            return;
        }
        gdk_display_ = display;
        dpy_ = GDK_DISPLAY_XDISPLAY(display);
        auto atom = [&](const char* name) { return XInternAtom(dpy_, name, False); };
        clipboard_ = atom("CLIPBOARD");
        targets_ = atom("TARGETS");
        incr_ = atom("INCR");
        utf8_ = atom("UTF8_STRING");
        plain_utf8_ = atom("text/plain;charset=utf-8");
        plain_ = atom("text/plain");
        text_ = atom("TEXT");
        compound_ = atom("COMPOUND_TEXT");
        hint_ = atom(kSecretHint);
        prop_targets_ = atom("ZELK_CLIPBOARD_TARGETS");
        prop_hint_ = atom("ZELK_CLIPBOARD_HINT");
        prop_text_ = atom("ZELK_CLIPBOARD_TEXT");

        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
        gdk_window_add_filter(nullptr, &Reader::filter, this);
        filter_added_ = true;
        timer_ = g_timeout_add(guint(budget_.count()), &Reader::on_timeout, this);
        request(Step::Targets, targets_, prop_targets_);
    }

private:
    enum class Step { Targets, Hint, Text };

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
        return static_cast<Reader*>(self)->on_event(*static_cast<XEvent*>(native));
    }

    static gboolean on_timeout(gpointer self) {
        auto* reader = static_cast<Reader*>(self);
        reader->timer_ = 0;
        reader->finish(reader->draining_ ? too_large() : failed("the clipboard did not answer in time"));
        return G_SOURCE_REMOVE;
    }

    static gboolean on_cleanup(gpointer self) {
        delete static_cast<Reader*>(self);
        return G_SOURCE_REMOVE;
    }

    ~Reader() {
        if (filter_added_) gdk_window_remove_filter(nullptr, &Reader::filter, this);
        if (window_) {
            gdk_x11_display_error_trap_push(gdk_display_);
            XDestroyWindow(dpy_, window_);
            gdk_x11_display_error_trap_pop_ignored(gdk_display_);
        }
    }

    void request(Step step, ::Atom target, ::Atom property) {
        step_ = step;
        target_ = target;
        property_ = property;
        incremental_ = false;
        announced_ = 0;
        parts_ = Property{};
        XDeleteProperty(dpy_, window_, property_);
        XConvertSelection(dpy_, clipboard_, target_, property_, window_, CurrentTime);
        XFlush(dpy_);
    }

    GdkFilterReturn on_event(const XEvent& event) {
        if (event.type == SelectionNotify) {
            if (event.xselection.requestor != window_) return GDK_FILTER_CONTINUE;
            if (!finished_) on_notify(event.xselection);
            return GDK_FILTER_REMOVE;
        }
        if (event.type == PropertyNotify) {
            if (event.xproperty.window == window_ && !finished_ && incremental_ &&
                event.xproperty.atom == property_ && event.xproperty.state == PropertyNewValue)
                on_part();
            // Left to GDK as well: when this program owns the clipboard, its
            // own GTK side sends the parts and waits for these deletions.
            return GDK_FILTER_CONTINUE;
        }
        return GDK_FILTER_CONTINUE;
    }

    void on_notify(const XSelectionEvent& notify) {
        // Only the answer to the request in flight counts.
        if (incremental_ || notify.selection != clipboard_ || notify.target != target_) return;
        if (notify.property == kNoAtom) {
            step_failed();
            return;
        }
        Property p = read_property();
        if (!p.present) {
            step_failed();
            return;
        }
        if (p.type == incr_) {
            // The owner sends the value in parts: deleting the property
            // (done by reading it) asks for each next part, and an empty
            // part ends it. The announced size is a lower bound.
            incremental_ = true;
            announced_ = p.items.empty() ? 0 : std::uint64_t(p.items.front());
            if (step_ == Step::Text && announced_ > kMaxBytes) start_draining();
            return;
        }
        step_done(std::move(p));
    }

    void on_part() {
        Property p = read_property();
        if (!p.present) {
            if (std::exchange(oversized_, false)) finish(step_ == Step::Text ? too_large() : failed("the clipboard's data is too large to read"));
            return;
        }
        if (draining_) {
            if (p.bytes.empty() && p.items.empty()) finish(too_large());
            return;
        }
        if (p.bytes.empty() && p.items.empty()) {
            // The empty part: the value is whole.
            std::uint64_t got = parts_.format == 8 ? parts_.bytes.size()
                                                   : std::uint64_t(parts_.items.size()) * unsigned(parts_.format) / 8;
            if (!parts_.present || got < announced_) {
                finish(failed("the clipboard's data arrived incomplete"));
                return;
            }
            incremental_ = false;
            step_done(std::exchange(parts_, Property{}));
            return;
        }
        if (!parts_.present) {
            parts_.present = true;
            parts_.type = p.type;
            parts_.format = p.format;
        } else if (p.type != parts_.type || p.format != parts_.format) {
            finish(failed("the clipboard sent parts of different kinds"));
            return;
        }
        if (parts_.bytes.size() + p.bytes.size() > kMaxBytes || parts_.items.size() + p.items.size() > kMaxBytes) {
            if (step_ != Step::Text) {
                finish(failed("the clipboard's data is too large to read"));
                return;
            }
            start_draining();
            return;
        }
        parts_.bytes += p.bytes;
        parts_.items.insert(parts_.items.end(), p.items.begin(), p.items.end());
    }

    // Reads the whole property from the requestor window and deletes it.
    Property read_property() {
        Property out;
        long offset = 0;
        for (;;) {
            ::Atom type = kNoAtom;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            int rc = XGetWindowProperty(dpy_, window_, property_, offset, kChunkLongs, False, AnyPropertyType,
                                        &type, &format, &count, &after, &data);
            if (rc != Success || type == kNoAtom) {
                if (data) XFree(data);
                break;
            }
            if (out.present && (type != out.type || format != out.format)) {
                // Changed while being read: not a value to trust.
                if (data) XFree(data);
                out = Property{};
                break;
            }
            out.present = true;
            out.type = type;
            out.format = format;
            if (format == 8) {
                out.bytes.append(reinterpret_cast<const char*>(data), count);
            } else if (format == 16) {
                auto* values = reinterpret_cast<const unsigned short*>(data);
                out.items.insert(out.items.end(), values, values + count);
            } else if (format == 32) {
                auto* values = reinterpret_cast<const unsigned long*>(data);
                out.items.insert(out.items.end(), values, values + count);
            }
            if (data) XFree(data);
            if (out.bytes.size() > kMaxBytes || out.items.size() > kMaxBytes) {
                out = Property{};
                oversized_ = true;
                break;
            }
            if (after == 0) break;
            offset += kChunkLongs;
        }
        XDeleteProperty(dpy_, window_, property_);
        XFlush(dpy_);
        return out;
    }

    void step_failed() {
        if (step_ == Step::Text && std::exchange(oversized_, false)) {
            finish(too_large());
            return;
        }
        oversized_ = false;
        switch (step_) {
        case Step::Targets:
            // No owner, or one that cannot list what it offers: no text.
            finish(ClipboardText{ClipboardText::Status::Empty, {}, {}, false});
            return;
        case Step::Hint:
            start_text();
            return;
        case Step::Text:
            start_text();
            return;
        }
    }

    void step_done(Property p) {
        switch (step_) {
        case Step::Targets: on_targets(p); return;
        case Step::Hint:
            secret_ = p.format == 8 && p.bytes.rfind("secret", 0) == 0;
            start_text();
            return;
        case Step::Text: on_text(std::move(p)); return;
        }
    }

    void on_targets(const Property& p) {
        bool offered_text = false, offered_hint = false;
        auto offered = [&](::Atom a) {
            for (unsigned long item : p.items)
                if (::Atom(item) == a) return true;
            return false;
        };
        if (p.format == 32) {
            for (::Atom a : {utf8_, plain_utf8_, ::Atom(XA_STRING), text_, compound_, plain_})
                offered_text = offered_text || offered(a);
            offered_hint = offered(hint_);
        }
        if (!offered_text) {
            finish(ClipboardText{ClipboardText::Status::Empty, {}, {}, false});
            return;
        }
        // The forms asked for, best first; an owner that only names other
        // text forms is still asked for UTF-8 and Latin-1.
        for (::Atom a : {utf8_, plain_utf8_, ::Atom(XA_STRING), text_})
            if (offered(a)) candidates_.push_back(a);
        if (candidates_.empty()) candidates_ = {utf8_, ::Atom(XA_STRING)};
        if (offered_hint) request(Step::Hint, hint_, prop_hint_);
        else start_text();
    }

    void start_text() {
        if (next_candidate_ >= candidates_.size()) {
            finish(failed("the clipboard's text could not be read"));
            return;
        }
        request(Step::Text, candidates_[next_candidate_++], prop_text_);
    }

    void on_text(Property p) {
        if (p.format != 8) {
            start_text();
            return;
        }
        std::string text;
        if (p.type == utf8_ || p.type == plain_utf8_) {
            // Taken as it is (a NUL included); text that is not UTF-8 is not
            // passed on as if it were.
            if (!utf8_with_nuls(p.bytes)) {
                start_text();
                return;
            }
            text = std::move(p.bytes);
        } else if (p.type == XA_STRING) {
            // Latin-1.
            text.reserve(p.bytes.size());
            for (unsigned char c : p.bytes) {
                if (c < 0x80) {
                    text += char(c);
                } else {
                    text += char(0xC0 | (c >> 6));
                    text += char(0x80 | (c & 0x3F));
                }
            }
        } else {
            start_text();
            return;
        }
        finish(ClipboardText{ClipboardText::Status::Text, std::move(text), {}, false});
    }

    // Hands the result to the caller, once; the transfer may go on.
    void answer(ClipboardText result) {
        if (!done_) return;
        result.secret = result.secret || secret_;
        auto done = std::exchange(done_, nullptr);
        done(std::move(result));
    }

    void finish(ClipboardText result) {
        if (finished_) return;
        finished_ = true;
        if (timer_) {
            g_source_remove(timer_);
            timer_ = 0;
        }
        // The window and the filter go once the event in hand is handled.
        g_idle_add(&Reader::on_cleanup, this);
        answer(std::move(result));
    }

    // The text is too large: the caller learns it now, and the rest of the
    // parts are taken and dropped, so the owner ends its transfer as usual
    // and can serve the next read.
    void start_draining() {
        draining_ = true;
        parts_ = Property{};
        answer(too_large());
        if (timer_) g_source_remove(timer_);
        timer_ = g_timeout_add(guint(kDrainBudget.count()), &Reader::on_timeout, this);
    }

    std::chrono::milliseconds budget_;
    std::function<void(ClipboardText)> done_;
    GdkDisplay* gdk_display_ = nullptr;
    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    bool filter_added_ = false;
    guint timer_ = 0;
    bool finished_ = false;

    ::Atom clipboard_ = kNoAtom, targets_ = kNoAtom, incr_ = kNoAtom, utf8_ = kNoAtom, plain_utf8_ = kNoAtom,
           plain_ = kNoAtom, text_ = kNoAtom, compound_ = kNoAtom, hint_ = kNoAtom;
    ::Atom prop_targets_ = kNoAtom, prop_hint_ = kNoAtom, prop_text_ = kNoAtom;

    Step step_ = Step::Targets;
    ::Atom target_ = kNoAtom;
    ::Atom property_ = kNoAtom;
    bool incremental_ = false;
    std::uint64_t announced_ = 0;
    Property parts_;  // the parts of an incremental value so far
    std::vector<::Atom> candidates_;
    std::size_t next_candidate_ = 0;
    bool secret_ = false;
    bool oversized_ = false;  // the last property read was over kMaxBytes
    bool draining_ = false;   // the text is too large: its parts are dropped
};

}  // namespace

void read_clipboard_text_x11(std::chrono::milliseconds budget, std::function<void(ClipboardText)> done) {
    (new Reader(budget, std::move(done)))->start();
}

}  // namespace zelk::platform::gtk
