#include "agent_inbox/drop/store_watcher.hpp"

#include "agent_inbox/store/snapshot.hpp"

#include "base/json_write.hpp"
#include "base/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstddef>

namespace zelk::inbox {

namespace {

constexpr std::chrono::milliseconds kHiddenWaitLimit{60000};

// Writes a number onto the end of `out` in plain decimal.
template <class N>
void append_number(std::string& out, N n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// Writes the signature of a status onto the end of `out`: "missing" when
// there is none (`ok` false). A look writes a dozen of these each second,
// into the one text, with no text of their own.
void append_signature(std::string& out, bool ok, const struct stat& st) {
    if (!ok) {
        out += "missing";
        return;
    }
    append_number(out, st.st_mtim.tv_sec);
    out += '.';
    append_number(out, st.st_mtim.tv_nsec);
    out += ':';
    append_number(out, st.st_size);
}

}  // namespace

std::string stat_signature(const fs::path& path) {
    struct stat st {};
    std::string out;
    append_signature(out, ::lstat(path.c_str(), &st) == 0, st);
    return out;
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same entry with the same contents, as far as its status tells.
bool same_status(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_size == b.st_size && same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

constexpr int kHeldFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

// A read may be kept when the entry's times lie well before it: any later
// change then stamps a time the kept status does not have. (A time set ahead
// by hand keeps nothing; the entry is only read again each time.)
bool StoreLook::keepable(const struct stat& st, std::chrono::system_clock::time_point read_at) const {
    using namespace std::chrono;
    const auto secs = [](const struct timespec& t) {
        return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
    };
    const auto latest = std::max(secs(st.st_mtim), secs(st.st_ctim));
    return latest + kKeepAfter < read_at;
}

void StoreLook::let_go() {
    for (Held* h : {&root_, &commands_, &zelk_, &drop_, &runner_}) *h = Held{};
    generation_kept_ = false;
}

// Holds the folder just opened as `fd` (none when the open failed), known
// by what the descriptor itself leads to.
bool StoreLook::Held::hold(int opened) {
    *this = Held{};
    if (opened < 0) return false;
    fd.reset(opened);
    struct stat st {};
    if (::fstat(opened, &st) != 0) {
        *this = Held{};
        return false;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

// Whether the held folder is the one `st` (a name's status) describes.
bool StoreLook::Held::is(const struct stat& st) const { return fd && dev == st.st_dev && ino == st.st_ino; }

// The folder `name` in `parent`, held in `folder`: the one held when the
// name still leads to it, else opened afresh (never through a link). `seen`
// is the name's own status (`seen_ok` false when it has none).
bool StoreLook::enter(int parent, const char* name, Held& folder, struct stat& seen, bool& seen_ok) {
    seen_ok = parent >= 0 && ::fstatat(parent, name, &seen, AT_SYMLINK_NOFOLLOW) == 0;
    if (!seen_ok || !S_ISDIR(seen.st_mode)) {
        folder = Held{};
        return false;
    }
    return folder.is(seen) || folder.hold(::openat(parent, name, kHeldFlags));
}

std::string StoreLook::generation_text() {
    const int root = root_.fd.get();
    struct stat st {};
    if (::fstatat(root, "generation", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        generation_kept_ = false;
        return "missing";
    }
    if (generation_kept_ && same_status(st, generation_at_)) return generation_;
    generation_kept_ = false;
    const auto read_at = now_();
    auto file = read_private_file_at(root, "generation", kGenerationCap);
    if (!file || !file->has_value()) return "missing";
    generation_ = std::string(trim_space(utf8_text((*file)->bytes)));
    generation_at_ = (*file)->st;
    generation_kept_ = keepable(generation_at_, read_at);
    return generation_;
}

// "|<prefix><name>=<signature>" for each entry of a held folder whose
// status was just taken (`now`), in byte order of the names; nothing when
// it cannot be listed.
void StoreLook::append_listing(std::string& out, Held& folder, const struct stat& now, std::string_view prefix) {
    if (!folder.listed || !same_status(folder.listed_at, now)) {
        folder.listed = false;
        const auto read_at = now_();
        auto names = list_dir_names_at(folder.fd.get());
        if (!names) return;
        folder.names = std::move(*names);
        folder.listed_at = now;
        folder.listed = keepable(now, read_at);
    }
    for (const std::string& name : folder.names) {
        struct stat st {};
        out += '|';
        out += prefix;
        out += name;
        out += '=';
        append_signature(out, ::fstatat(folder.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0, st);
    }
}

std::string StoreLook::fingerprint(const std::optional<fs::path>& root) {
    if (!root) {
        path_.reset();
        let_go();
        return "none";
    }
    if (path_ != root) {
        let_go();
        path_ = root;
    }
    // The folder the root's name leads to now (its ancestors followed, the
    // root itself never), checked against the one held.
    struct stat st {};
    if (::lstat(root->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        let_go();
    } else if (!root_.is(st)) {
        let_go();
        root_.hold(::open(root->c_str(), kHeldFlags));
    }
    const int r = root_.fd.get();
    if (r < 0) return "missing|missing|missing|missing|missing";

    std::string out;
    out.reserve(size_);
    out += generation_text();
    out += '|';
    append_signature(out, ::fstatat(r, "config.json", &st, AT_SYMLINK_NOFOLLOW) == 0, st);
    bool seen = false;
    out += '|';
    append_signature(out,
                     enter(r, "commands", commands_, st, seen) &&
                         ::fstatat(commands_.fd.get(), "state.json", &st, AT_SYMLINK_NOFOLLOW) == 0,
                     st);
    const bool zelk = enter(r, "zelk", zelk_, st, seen);
    const int z = zelk ? zelk_.fd.get() : -1;
    out += '|';
    append_signature(out, zelk && ::fstatat(z, "agents.json", &st, AT_SYMLINK_NOFOLLOW) == 0, st);
    if (enter(z, "drop", drop_, st, seen)) append_listing(out, drop_, st, "d:");
    const bool runner = enter(z, "runner", runner_, st, seen);
    out += '|';
    append_signature(out, seen, st);
    if (runner) append_listing(out, runner_, st, "");
    size_ = out.size();
    return out;
}

std::string store_fingerprint(const std::optional<fs::path>& root) {
    StoreLook look;
    return look.fingerprint(root);
}

namespace {

// An inbox's own fields, without its lists.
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

bool same_head(const InboxView& a, const InboxView& b) {
    return a.agent == b.agent && a.name == b.name && a.avatar == b.avatar && a.parked == b.parked &&
           a.hotkey == b.hotkey && a.digit == b.digit && a.run_by == b.run_by && a.error == b.error;
}

}  // namespace

std::vector<InboxView> shown_views(const Snapshot& snapshot) {
    std::vector<InboxView> out;
    out.reserve(snapshot.inboxes.size());
    for (const InboxView& v : snapshot.inboxes) {
        InboxView head = head_of(v);
        head.text = v.text;
        out.push_back(std::move(head));
    }
    return out;
}

namespace {

// `snapshot` with the inboxes `keep` says no to abridged: every field but
// their item lists, which are left empty.
Snapshot abridged(const Snapshot& snapshot, const std::vector<bool>& keep) {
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

// The order in which the page lists the inboxes: digits 1 to 9, then 0,
// then those without one, parked ones last; the store's order within each.
int rank_of(const InboxView& v) {
    if (v.parked) return 200;
    if (!v.digit || v.digit->size() != 1 || (*v.digit)[0] < '0' || (*v.digit)[0] > '9') return 100;
    return (*v.digit)[0] == '0' ? 10 : (*v.digit)[0] - '0';
}

// How many items of the inbox wait or are in review: the count its tab and
// rail show.
std::size_t open_count(const InboxView& v) {
    return static_cast<std::size_t>(std::count_if(v.items.begin(), v.items.end(), [](const ItemView& it) {
        return it.state == ItemState::waiting || it.state == ItemState::review;
    }));
}

// The inbox the page lists first: the first one, in its order, that is not
// parked and has items waiting or in review; else the first not parked;
// else the first.
std::size_t first_listed(const std::vector<InboxView>& inboxes) {
    std::vector<std::size_t> order(inboxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rank_of(inboxes[a]) < rank_of(inboxes[b]); });
    for (std::size_t i : order)
        if (!inboxes[i].parked && open_count(inboxes[i]) > 0) return i;
    for (std::size_t i : order)
        if (!inboxes[i].parked) return i;
    return order.empty() ? 0 : order.front();
}

std::atomic<std::size_t> start_leave_out_min{kStartLeaveOutMin};

std::string failed_text() { return serialize_snapshot(failed_snapshot(InboxError::io)).value_or("{}"); }

}  // namespace

ShownText change_event_text(const Snapshot& snapshot, const std::vector<InboxView>* previous,
                            std::uint64_t sequence, ShownStore::Form form) {
    ShownText out;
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
    const bool whole = form != ShownStore::Form::abridged;
    std::optional<std::string> text;
    if (form == ShownStore::Form::start && snapshot.inboxes.size() > 1) {
        const std::size_t first = first_listed(snapshot.inboxes);
        std::vector<bool> keep(snapshot.inboxes.size(), false);
        keep[first] = true;
        Snapshot start = abridged(snapshot, keep);
        std::size_t left_out = 0;
        for (std::size_t i = 0; i < start.inboxes.size(); ++i) {
            if (i == first) continue;
            start.inboxes[i].open_count = open_count(snapshot.inboxes[i]);
            left_out += snapshot.inboxes[i].items.size();
            out.partial.push_back(snapshot.inboxes[i].agent);
        }
        // A store whose start form leaves little out is sent whole: the
        // second answer would cost more than it saves.
        if (left_out < start_leave_out_min.load()) {
            out.partial.clear();
            text = serialize_snapshot(snapshot);
        } else {
            text = serialize_snapshot(start);
        }
    } else {
        text = whole ? serialize_snapshot(snapshot) : serialize_snapshot(abridged(snapshot, changed));
    }
    auto rest = serialize_snapshot(abridged(snapshot, std::vector<bool>(snapshot.inboxes.size(), false)));
    if (!text || !rest || text->empty() || text->back() != '}') {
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
    if (!out.partial.empty()) {
        changes += ",\"partial\":[";
        for (std::size_t i = 0; i < out.partial.size(); ++i) {
            if (i > 0) changes += ',';
            changes += json_quote(utf8_text(out.partial[i]));
        }
        changes += ']';
    }
    changes += '}';
    text->insert(text->size() - 1, changes);
    out.text = std::move(*text);
    return out;
}

void set_start_leave_out_min(std::size_t items) { start_leave_out_min = items; }

bool ShownStore::send(const Snapshot& snapshot, Form form, const std::function<void(std::string)>& send) {
    std::lock_guard lock(mutex_);
    const bool any = sequence_ > 0;
    // A whole text writes whole the inboxes the page holds in part.
    if (form == Form::whole)
        for (InboxView& v : shown_)
            if (partial_.contains(v.agent)) v.text.reset();
    ShownText made = change_event_text(snapshot, any ? &shown_ : nullptr, sequence_ + 1, form);
    if (made.rest.empty()) {
        // A snapshot that cannot be written: the page is told the store
        // failed, and the next text is whole.
        shown_.clear();
        rest_.clear();
        ++sequence_;
        send(std::move(made.text));
        return true;
    }
    commit(shown_views(snapshot), form, made);
    send(std::move(made.text));
    return true;
}

void ShownStore::commit(std::vector<InboxView> views, Form form, ShownText& made) {
    prepared_.reset();
    ++sequence_;
    shown_ = std::move(views);
    // The page holds an inbox in part from a start text until a text writes
    // it whole; an event may leave it out meanwhile (the page keeps its part
    // and asks for the whole snapshot, which writes it whole).
    if (form != Form::abridged) partial_.clear();
    for (const std::string& agent : made.changed) partial_.erase(agent);
    for (const std::string& agent : made.partial) partial_.insert(agent);
    rest_ = std::move(made.rest);
}

struct ShownStore::Prepared {
    ShownText made;
    std::vector<InboxView> views;
    std::string fingerprint;
};

void ShownStore::preparing() {
    std::lock_guard lock(mutex_);
    preparing_ = sequence_ == 0;
}

void ShownStore::prepared(const Snapshot* snapshot, std::string fingerprint) {
    std::shared_ptr<Prepared> made;
    if (snapshot) {
        made = std::make_shared<Prepared>();
        made->made = change_event_text(*snapshot, nullptr, 1, Form::start);
        made->views = shown_views(*snapshot);
        made->fingerprint = std::move(fingerprint);
        if (made->made.rest.empty()) made.reset();
    }
    {
        std::lock_guard lock(mutex_);
        if (preparing_ && sequence_ == 0) prepared_ = std::move(made);
        preparing_ = false;
    }
    ready_.notify_all();
}

std::optional<std::string> ShownStore::take_prepared(const std::function<std::string()>& fingerprint,
                                                     std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [this] { return !preparing_; });
    std::shared_ptr<Prepared> p = std::move(prepared_);
    prepared_.reset();
    if (!p || preparing_ || sequence_ != 0 || fingerprint() != p->fingerprint) return std::nullopt;
    commit(std::move(p->views), Form::start, p->made);
    return std::move(p->made.text);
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

std::string shown_snapshot_answer(platform::Application& app, InboxStore* store, ShownStore::Form form) {
    if (!store) return serialize_snapshot(failed_snapshot(InboxError::no_store)).value_or("{}");
    if (form == ShownStore::Form::start) {
        // The page's first ask, while the program starts: the start-up
        // build's text when the store is as it left it.
        auto made = shown_store_of(app)->take_prepared([&] { return store_fingerprint(store->root); },
                                                        std::chrono::seconds(3));
        if (made) return std::move(*made);
    }
    Snapshot snapshot = load_snapshot(*store);
    std::string answer;
    shown_store_of(app)->send(snapshot, form == ShownStore::Form::start ? form : ShownStore::Form::whole, [&](std::string text) { answer = std::move(text); });
    return answer;
}

StoreWatcher::StoreWatcher(platform::Application& app, std::weak_ptr<InboxStore> store,
                           std::shared_ptr<ShownStore> shown)
    : app_(app), store_(std::move(store)), shown_(shown ? std::move(shown) : shown_store_of(app)) {}

// Read on this thread: the window answers from the state the main thread
// keeps, so an idle pass does not wake the main thread.
bool StoreWatcher::main_window_visible() {
    auto window = app_.window("main");
    return window != nullptr && window->is_visible();
}

void StoreWatcher::prepare() {
    auto store = store_.lock();
    if (!store) return;
    // A build and its texts, emitted to nobody: what it reads and writes is
    // kept, and its start text answers the page's first ask when the store
    // has not changed since. It touches the store and the shown store
    // alone, not the application: this runs at once on a detached thread,
    // before the first look at whether the store is still there.
    shown_->preparing();
    auto built = build_snapshot(*store);
    shown_->prepared(built ? &*built : nullptr, look_.fingerprint(store->root));
    // The start text needs the lists of one inbox alone, and the page's
    // first ask may be waiting for it: the other inboxes' lists are written
    // after it is handed over, ready for the whole snapshot that follows.
    if (built) (void)serialize_snapshot(*built);
}

bool StoreWatcher::pass() {
    auto store = store_.lock();
    if (!store || !main_window_visible()) {
        sent_ = false;
        return false;
    }
    std::string fingerprint = look_.fingerprint(store->root);
    if (sent_ && previous_ == fingerprint) return false;

    auto built = build_snapshot(*store);
    // A lock held elsewhere: nothing changes, the next pass tries again.
    if (!built && built.error() == InboxError::busy) return false;
    Snapshot snapshot = built ? std::move(*built) : load_snapshot(*store);
    if (strip_step_) strip_step_(snapshot);
    const bool sent = shown_->send(snapshot, ShownStore::Form::abridged,
                                   [this](std::string text) { (void)app_.emit(kInboxChangedEvent, text); });
    previous_ = std::move(fingerprint);
    sent_ = true;
    return sent;
}

namespace {

constexpr std::uint32_t kTopEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::uint32_t kAgentEvents = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW;

// A file an agent finished: not its temporary file (a dot name or ".tmp").
bool arrival_name(std::string_view name) { return !name.empty() && !name.starts_with('.') && !name.ends_with(".tmp"); }

}  // namespace

ArrivalWake::ArrivalWake(const std::optional<fs::path>& root) : root_(root) {
    if (!root_) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    follow_tops();
}

ArrivalWake::~ArrivalWake() {
    if (fd_ >= 0) ::close(fd_);
}

void ArrivalWake::follow_tops() {
    if (fd_ < 0) return;
    for (const char* top : {"drop", "runner"}) {
        const fs::path path = *root_ / "zelk" / top;
        const bool held = std::any_of(folders_.begin(), folders_.end(), [&](const auto& f) { return f.second == path; });
        if (held) continue;
        const int wd = ::inotify_add_watch(fd_, path.c_str(), kTopEvents);
        if (wd < 0) continue;
        folders_[wd] = path;
        // The folders already there; those made from now on are told.
        DIR* dir = ::opendir(path.c_str());
        if (!dir) continue;
        while (const struct dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) follow(wd, e->d_name);
        }
        ::closedir(dir);
    }
}

void ArrivalWake::follow(int parent, const std::string& name) {
    auto top = folders_.find(parent);
    if (top == folders_.end() || !top->second) return;
    const int wd = ::inotify_add_watch(fd_, (*top->second / name).c_str(), kAgentEvents);
    // The same folder twice (a second name for it) keeps its first role.
    if (wd >= 0 && !folders_.contains(wd)) folders_[wd] = std::nullopt;
}

bool ArrivalWake::drain() {
    bool arrived = false;
    alignas(struct inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            const std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: look, as if one had come.
                arrived = true;
                continue;
            }
            auto folder = folders_.find(e->wd);
            if (folder == folders_.end()) continue;
            if (e->mask & IN_IGNORED) {
                folders_.erase(folder);
                continue;
            }
            if (folder->second) {
                if ((e->mask & IN_ISDIR) && !name.empty()) follow(e->wd, std::string(name));
            } else if (!(e->mask & IN_ISDIR) && arrival_name(name)) {
                arrived = true;
            }
        }
    }
    return arrived;
}

bool ArrivalWake::wait(platform::Clock& clock, platform::Clock::duration d) {
    if (fd_ < 0) {
        clock.sleep_for(d);
        return false;
    }
    const auto end = clock.now() + d;
    for (;;) {
        const auto left = end - clock.now();
        if (left <= platform::Clock::duration::zero() || !clock.wait_readable(fd_, left)) break;
        if (drain()) return true;
    }
    return false;
}

bool StoreWatcher::wait_visible(std::chrono::milliseconds limit) {
    auto window = app_.window("main");
    return window == nullptr || window->wait_visible(limit);
}

void run_inbox_watcher(platform::Application& app, std::weak_ptr<InboxStore> store, platform::Clock& clock,
                       std::function<void(const Snapshot&)> step, std::shared_ptr<ShownStore> shown) {
    StoreWatcher watcher(app, store, std::move(shown));
    watcher.on_snapshot(std::move(step));
    std::optional<fs::path> root;
    if (auto held = store.lock()) root = held->root;
    // Made before the first build, so that nothing arriving during it is
    // missed.
    ArrivalWake wake(root);
    watcher.prepare();
    auto last = clock.now();
    for (;;) {
        if (wake.wait(clock, std::chrono::seconds(1))) {
            const auto since = clock.now() - last;
            if (since < kPassGap) clock.sleep_for(kPassGap - since);
        }
        if (store.expired()) return;
        last = clock.now();
        // A drop or runner folder that was not there (or went) shows in the
        // fingerprint when it comes, and only then is looked for again: an
        // idle pass asks the kernel for nothing it did not ask before.
        if (watcher.pass()) wake.follow_tops();
        // While the window is hidden no pass does anything, so the thread
        // sleeps until it is shown rather than waking each second to look
        // (a window that cannot be waited on answers at once); the limit
        // lets it see now and then that the store has gone.
        (void)watcher.wait_visible(kHiddenWaitLimit);
    }
}

}  // namespace zelk::inbox
