/*
 * Tells the page about store changes by comparing cheap file signatures first and rendered
 * snapshots second. A pass builds a snapshot when the fingerprint moved or the window was just
 * shown again, then hands it to the ShownStore, which numbers the text and names the inboxes that
 * differ from the last one. The page's own snapshot requests go through the same ShownStore, so
 * events and answers share one sequence and one memory of what was shown. The watcher holds the
 * store weakly and its loop ends once the store is gone.
 */
#include "agent_inbox/store_watcher.hpp"

#include "agent_inbox/snapshot.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"

#include <sys/stat.h>

#include <chrono>

namespace zelk::inbox {

namespace {

// "|<prefix><name>=<signature>" for each entry of a folder, in byte order
// of the names; nothing when the folder cannot be listed.
void append_entries(std::string& out, const Dir& root, const fs::path& dir, std::string_view prefix) {
    auto names = list_dir_names(root, dir);
    if (!names) return;
    for (const std::string& name : *names) {
        out += '|';
        out += prefix;
        out += name;
        out += '=';
        out += stat_signature(root, dir / name);
    }
}

std::string signature_of(const struct stat& st) {
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size);
}

}  // namespace

std::string stat_signature(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "missing";
    return signature_of(st);
}

std::string stat_signature(const Dir& root, const fs::path& path) {
    auto st = lstat_path(root, path);
    // A failed lookup and an absent entry read the same, so the fingerprint does not move between
    // those two states.
    if (!st || !st->has_value()) return "missing";
    return signature_of(**st);
}

std::string store_fingerprint(const std::optional<fs::path>& root) {
    if (!root) return "none";
    const Dir r(*root);
    std::string out;
    auto generation = read_private_file(r, r / "generation", kGenerationCap);
    // The generation enters by its content, the other entries by modification time and size.
    if (generation && generation->has_value()) out = std::string(trim_space(utf8_text((*generation)->bytes)));
    else out = "missing";
    out += '|' + stat_signature(r, r / "config.json");
    out += '|' + stat_signature(r, r / "commands" / "state.json");
    out += '|' + stat_signature(r, r / "zelk" / "agents.json");
    // The prefix keeps a drop entry from reading like a runner entry of the same name.
    append_entries(out, r, r / "zelk" / "drop", "d:");
    out += '|' + stat_signature(r, r / "zelk" / "runner");
    append_entries(out, r, r / "zelk" / "runner", "");
    return out;
}

namespace {

// Compares the fields that head_of copies; the item lists are compared through `text` by the
// caller. A field added to the view but not here could change without its inbox being reported.
bool same_head(const InboxView& a, const InboxView& b) {
    return a.agent == b.agent && a.name == b.name && a.avatar == b.avatar && a.parked == b.parked &&
           a.hotkey == b.hotkey && a.digit == b.digit && a.run_by == b.run_by && a.error == b.error;
}

}  // namespace

std::vector<InboxView> shown_views(const Snapshot& snapshot) {
    std::vector<InboxView> out;
    out.reserve(snapshot.inboxes.size());
    for (const InboxView& v : snapshot.inboxes) {
        InboxView head;
        head.agent = v.agent;
        head.name = v.name;
        head.avatar = v.avatar;
        head.parked = v.parked;
        head.hotkey = v.hotkey;
        head.digit = v.digit;
        head.run_by = v.run_by;
        head.error = v.error;
        head.text = v.text;
        out.push_back(std::move(head));
    }
    return out;
}

namespace {

InboxView head_of(const InboxView& v) {
    InboxView head;
    head.agent = v.agent;
    head.name = v.name;
    head.avatar = v.avatar;
    head.parked = v.parked;
    head.hotkey = v.hotkey;
    head.digit = v.digit;
    head.run_by = v.run_by;
    head.error = v.error;
    return head;
}

// `snapshot` with the inboxes `keep` says no to abridged: every field but
// their item lists, which are left empty.
Snapshot abridged(const Snapshot& snapshot, const std::vector<bool>& keep) {
    // `keep` must hold one flag for each inbox, in the same order, as it is indexed unchecked.
    Snapshot out;
    out.available = snapshot.available;
    out.reason = snapshot.reason;
    out.error = snapshot.error;
    out.generation = snapshot.generation;
    out.runners = snapshot.runners;
    out.saved = snapshot.saved;
    out.root = snapshot.root;
    out.agents_path = snapshot.agents_path;
    out.inboxes.reserve(snapshot.inboxes.size());
    for (std::size_t i = 0; i < snapshot.inboxes.size(); ++i)
        out.inboxes.push_back(keep[i] ? snapshot.inboxes[i] : head_of(snapshot.inboxes[i]));
    return out;
}

// Falls back to an empty object, so the page gets JSON even when the failure snapshot cannot be
// written either.
std::string failed_text() { return serialize_snapshot(failed_snapshot(InboxError::io)).value_or("{}"); }

}  // namespace

ShownText change_event_text(const Snapshot& snapshot, const std::vector<InboxView>* previous,
                            std::uint64_t sequence, ShownStore::Form form) {
    ShownText out;
    // An inbox counts as changed until a match proves otherwise: with no previous views, without a
    // text, or when its agent was not there before, the flag stays true.
    std::vector<bool> changed(snapshot.inboxes.size(), true);
    for (std::size_t i = 0; i < snapshot.inboxes.size(); ++i) {
        const InboxView& v = snapshot.inboxes[i];
        if (previous && v.text) {
            for (const InboxView& p : *previous) {
                if (p.agent != v.agent) continue;
                changed[i] = !(p.text == v.text && same_head(p, v));
                break;
            }
        }
        if (changed[i]) out.changed.push_back(v.agent);
    }
    const bool whole = form == ShownStore::Form::whole;
    auto text = whole ? serialize_snapshot(snapshot) : serialize_snapshot(abridged(snapshot, changed));
    // Every inbox without its items, plus the snapshot's own fields. An inbox that disappeared
    // adds no name to `changed`, but it makes this text differ.
    auto rest = serialize_snapshot(abridged(snapshot, std::vector<bool>(snapshot.inboxes.size(), false)));
    if (!text || !rest || text->empty() || text->back() != '}') {
        // `rest` stays empty on this path, which is how ShownStore::send recognises the failure.
        out.text = failed_text();
        return out;
    }
    out.rest = std::move(*rest);
    std::string changes = ",\"changes\":{\"sequence\":" + std::to_string(sequence) + ",\"inboxes\":[";
    bool first = true;
    for (const std::string& agent : out.changed) {
        if (!first) changes += ',';
        first = false;
        changes += json_quote(utf8_text(agent));
    }
    changes += ']';
    if (!whole) changes += ",\"abridged\":true";
    changes += '}';
    // Goes in before the closing brace, so the text ends like
    // {...,"changes":{"sequence":3,"inboxes":["a"],"abridged":true}}. The leading comma relies on
    // the snapshot having at least one field.
    text->insert(text->size() - 1, changes);
    out.text = std::move(*text);
    return out;
}

// The callback runs while mutex_ is held, so texts are handed over in the order of their numbers.
// It must not call back into this object.
bool ShownStore::send(const Snapshot& snapshot, Form form, const std::function<void(std::string)>& send) {
    std::lock_guard lock(mutex_);
    const bool any = sequence_ > 0;
    ShownText made = change_event_text(snapshot, any ? &shown_ : nullptr, sequence_ + 1, form);
    if (made.rest.empty()) {
        // A snapshot that cannot be written: the page is told the store
        // failed, and the next text is whole.
        shown_.clear();
        rest_.clear();
        // The failure text carries no number, yet one is used up, so a page that counts sees a gap
        // before the next text.
        ++sequence_;
        send(std::move(made.text));
        return true;
    }
    // An abridged text with no news is dropped before a number is taken, so the numbers of sent
    // texts stay consecutive. A whole text is sent regardless, because its caller needs an answer.
    if (form == Form::abridged && any && made.changed.empty() && made.rest == rest_) return false;
    ++sequence_;
    shown_ = shown_views(snapshot);
    rest_ = std::move(made.rest);
    send(std::move(made.text));
    return true;
}

std::uint64_t ShownStore::sequence() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

std::shared_ptr<ShownStore> shown_store_of(platform::Application& app) {
    // One made at a time: two first uses on two threads share one.
    static std::mutex making;
    std::lock_guard lock(making);
    auto shown = app.state<ShownStore>();
    if (!shown) {
        shown = std::make_shared<ShownStore>();
        app.manage(shown);
    }
    return shown;
}

std::string shown_snapshot_answer(platform::Application& app, InboxStore* store) {
    if (!store) return serialize_snapshot(failed_snapshot(InboxError::no_store)).value_or("{}");
    Snapshot snapshot = load_snapshot(*store);
    std::string answer;
    // The whole form makes send call the lambda before it returns, so `answer` is filled here.
    // What this answer showed becomes the base for the watcher's next event.
    shown_store_of(app)->send(snapshot, ShownStore::Form::whole, [&](std::string text) { answer = std::move(text); });
    return answer;
}

StoreWatcher::StoreWatcher(platform::Application& app, std::weak_ptr<InboxStore> store)
    : app_(app), store_(std::move(store)), shown_(shown_store_of(app)) {}

bool StoreWatcher::main_window_visible() {
    platform::Application* app = &app_;
    auto visible = app_.call_on_main([app] {
        auto window = app->window("main");
        return window != nullptr && window->is_visible();
    });
    // No answer from the main thread counts as hidden, and the pass is skipped.
    return visible.value_or(false);
}

void StoreWatcher::prepare() {
    auto store = store_.lock();
    if (!store) return;
    // A build and its text, emitted to nobody: what it reads and writes is
    // kept, so the page's first snapshot, asked for while it boots, is
    // answered from it. It touches the store alone, not the application:
    // this runs at once on a detached thread, before the first look at
    // whether the store is still there.
    if (auto built = build_snapshot(*store)) (void)serialize_snapshot(*built);
}

bool StoreWatcher::pass() {
    auto store = store_.lock();
    // The store is tested first, so the application is not touched once the store is gone.
    // Clearing sent_ makes the first pass after the window returns build again even if the
    // fingerprint is unchanged.
    if (!store || !main_window_visible()) {
        sent_ = false;
        return false;
    }
    // Taken before the build, so a change that lands during it shows up in the next pass. Writes
    // made by the build itself can cost one more build, but send then drops a text with no news.
    std::string fingerprint = store_fingerprint(store->root);
    if (sent_ && previous_ == fingerprint) return false;

    auto built = build_snapshot(*store);
    // A lock held elsewhere: nothing changes, the next pass tries again.
    if (!built && built.error() == InboxError::busy) return false;
    Snapshot snapshot = built ? std::move(*built) : load_snapshot(*store);
    if (strip_step_) strip_step_(snapshot);
    const bool sent = shown_->send(snapshot, ShownStore::Form::abridged,
                                   [this](std::string text) { (void)app_.emit(kInboxChangedEvent, text); });
    // Recorded even when send found nothing new; otherwise each pass would build again for the
    // same fingerprint.
    previous_ = std::move(fingerprint);
    sent_ = true;
    return sent;
}

void run_inbox_watcher(platform::Application& app, std::weak_ptr<InboxStore> store, platform::Clock& clock,
                       std::function<void(const Snapshot&)> step) {
    StoreWatcher watcher(app, store);
    watcher.on_snapshot(std::move(step));
    watcher.prepare();
    for (;;) {
        clock.sleep_for(std::chrono::seconds(1));
        if (store.expired()) return;
        watcher.pass();
    }
}

}  // namespace zelk::inbox
