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
    if (!st || !st->has_value()) return "missing";
    return signature_of(**st);
}

std::string store_fingerprint(const std::optional<fs::path>& root) {
    if (!root) return "none";
    const Dir r(*root);
    std::string out;
    auto generation = read_private_file(r, r / "generation", kGenerationCap);
    if (generation && generation->has_value()) out = std::string(trim_space(utf8_text((*generation)->bytes)));
    else out = "missing";
    out += '|' + stat_signature(r, r / "config.json");
    out += '|' + stat_signature(r, r / "commands" / "state.json");
    out += '|' + stat_signature(r, r / "zelk" / "agents.json");
    append_entries(out, r, r / "zelk" / "drop", "d:");
    out += '|' + stat_signature(r, r / "zelk" / "runner");
    append_entries(out, r, r / "zelk" / "runner", "");
    return out;
}

namespace {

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

std::string change_event_text(const Snapshot& snapshot, const std::vector<InboxView>* previous,
                              std::uint64_t sequence) {
    auto text = serialize_snapshot(snapshot);
    if (!text) return serialize_snapshot(failed_snapshot(InboxError::io)).value_or("{}");
    std::string changes = ",\"changes\":{\"sequence\":" + std::to_string(sequence) + ",\"inboxes\":[";
    bool first = true;
    for (const InboxView& v : snapshot.inboxes) {
        bool same = false;
        if (previous && v.text) {
            for (const InboxView& p : *previous) {
                if (p.agent != v.agent) continue;
                same = p.text == v.text && same_head(p, v);
                break;
            }
        }
        if (same) continue;
        if (!first) changes += ',';
        first = false;
        changes += json_quote(utf8_text(v.agent));
    }
    changes += "]}";
    if (text->empty() || text->back() != '}') return *text;
    text->insert(text->size() - 1, changes);
    return std::move(*text);
}

StoreWatcher::StoreWatcher(platform::Application& app, std::weak_ptr<InboxStore> store)
    : app_(app), store_(std::move(store)) {}

bool StoreWatcher::main_window_visible() {
    platform::Application* app = &app_;
    auto visible = app_.call_on_main([app] {
        auto window = app->window("main");
        return window != nullptr && window->is_visible();
    });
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
    if (!store || !main_window_visible()) {
        sent_ = false;
        return false;
    }
    std::string fingerprint = store_fingerprint(store->root);
    if (sent_ && previous_ == fingerprint) return false;

    auto built = build_snapshot(*store);
    // A lock held elsewhere: nothing changes, the next pass tries again.
    if (!built && built.error() == InboxError::busy) return false;
    Snapshot snapshot = built ? std::move(*built) : load_snapshot(*store);
    if (strip_step_) strip_step_(snapshot);
    ++sequence_;
    std::string payload = change_event_text(snapshot, sequence_ > 1 ? &shown_ : nullptr, sequence_);
    shown_ = shown_views(snapshot);
    (void)app_.emit(kInboxChangedEvent, payload);
    previous_ = std::move(fingerprint);
    sent_ = true;
    return true;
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
