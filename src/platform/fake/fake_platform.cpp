/*
 * Stands in for the desktop shell in tests: a thread of its own plays the main thread and runs
 * posted jobs and due timers one at a time. Window calls are carried to that thread, change a
 * plain state record and leave their names in a call list. Clipboard, dialogs and hot keys are
 * kept in memory behind their own locks, with answers and failures a test sets beforehand. A test
 * acts, calls drain() to let the main thread settle, then reads the recorded state, events and
 * answers.
 */
#include "platform/fake/fake_platform.hpp"

#include <algorithm>

namespace zelk::platform::fake {

// ------------------------------------------------------------------ window

template <class F>
auto FakeWindow::on_main(const char* name, F fn) -> decltype(fn()) {
    using R = decltype(fn());
    // The window's lock is taken inside the job, on the thread that runs it, not by the caller
    // while it waits for the result. The name is recorded before fn runs, so a call that then
    // fails still shows in calls().
    auto result = app_.call_on_main([this, name, fn]() -> R {
        // Counts a job that ended up on another thread, so a test can check that violations() is
        // still 0.
        if (!app_.is_main_thread()) app_.note_violation();
        std::lock_guard lock(mutex_);
        calls_.emplace_back(name);
        return fn();
    });
    // Without a result the caller gets the type's default: false for a bool, none for an optional.
    if (!result) return R{};
    return *result;
}

std::optional<Rect> FakeWindow::frame() {
    return on_main("frame", [this] { return std::optional<Rect>(s_.frame); });
}
bool FakeWindow::set_frame(const Rect& f) {
    return on_main("set_frame", [this, f] {
        s_.frame = f;
        // The size is raised to the minimum while the position stays as asked: with a minimum
        // width of 400, a request for 300 is stored as 400. The list of frames receives the raised
        // frame, also when it equals the one before.
        s_.frame.w = std::max(f.w, s_.min_w);
        s_.frame.h = std::max(f.h, s_.min_h);
        s_.frames.push_back(s_.frame);
        return true;
    });
}
bool FakeWindow::show() { return on_main("show", [this] { s_.visible = true; return true; }); }
bool FakeWindow::hide() {
    // A hidden window cannot keep the focus, so both flags drop together.
    return on_main("hide", [this] { s_.visible = false; s_.focused = false; return true; });
}
bool FakeWindow::focus() {
    // Focus is refused silently on a hidden window: the call still answers true, but is_focused()
    // stays false.
    return on_main("focus", [this] { s_.focused = s_.visible; return true; });
}
bool FakeWindow::unminimize() {
    return on_main("unminimize", [this] { s_.minimized = false; return true; });
}
// As the real window: read on the calling thread, never through the main one.
bool FakeWindow::is_visible() {
    std::lock_guard lock(mutex_);
    calls_.emplace_back("is_visible");
    // show() does not clear the minimized flag, so a minimized window counts as not visible until
    // unminimize() as well.
    return s_.visible && !s_.minimized;
}
bool FakeWindow::is_focused() { return on_main("is_focused", [this] { return s_.focused; }); }
bool FakeWindow::is_minimized() { return on_main("is_minimized", [this] { return s_.minimized; }); }
bool FakeWindow::set_theme(Theme theme) {
    return on_main("set_theme", [this, theme] {
        // A scripted failure leaves the theme as it was.
        if (s_.fail_theme) return false;
        s_.theme = theme;
        return true;
    });
}
std::optional<Theme> FakeWindow::theme() {
    return on_main("theme", [this] { return std::optional<Theme>(s_.theme); });
}
bool FakeWindow::effective_dark() {
    return on_main("effective_dark", [this] { return s_.theme == Theme::Dark; });
}
bool FakeWindow::set_resizable(bool r) {
    return on_main("set_resizable", [this, r] { s_.resizable = r; return true; });
}
bool FakeWindow::set_min_size(double w, double h) {
    // The current frame is not grown here; the new minimum takes effect at the next set_frame().
    return on_main("set_min_size", [this, w, h] { s_.min_w = w; s_.min_h = h; return true; });
}
bool FakeWindow::set_opacity(double o) {
    return on_main("set_opacity", [this, o] { s_.opacity = o; return true; });
}
bool FakeWindow::set_level(WindowLevel level) {
    return on_main("set_level", [this, level] { s_.level = level; return true; });
}
bool FakeWindow::set_glass(bool on) {
    return on_main("set_glass", [this, on] { s_.glass = on; return true; });
}
bool FakeWindow::start_dragging() { return on_main("start_dragging", [] { return true; }); }
bool FakeWindow::prepare_web_view(const WebViewPin& pin) {
    // The pin's radius becomes the corner radius at once. The opacity drops to 0 only when the pin
    // asks for hiding; otherwise it keeps its value.
    return on_main("prepare_web_view", [this, pin] {
        s_.pin = pin;
        s_.corners = pin.radius;
        if (pin.hide) s_.web_opacity = 0;
        return true;
    });
}
bool FakeWindow::restore_web_view(bool animated) {
    // The call name alone tells an animated restore from a plain one; the end state is reached at
    // once in both cases.
    return on_main(animated ? "restore_web_view animated" : "restore_web_view", [this] {
        s_.pin.reset();
        s_.corners.reset();
        s_.web_opacity = 1;
        return true;
    });
}
bool FakeWindow::fade_in_web_view() {
    // No time passes for the fade. Unlike restore_web_view(), this leaves the pin and the corners
    // in place.
    return on_main("fade_in_web_view", [this] { s_.web_opacity = 1; return true; });
}
bool FakeWindow::set_web_view_opacity(double o) {
    return on_main("set_web_view_opacity", [this, o] { s_.web_opacity = o; return true; });
}
bool FakeWindow::set_content_corners(double radius, bool on) {
    return on_main("set_content_corners", [this, radius, on] {
        if (on)
            s_.corners = radius;
        else
            s_.corners.reset();
        return true;
    });
}
bool FakeWindow::in_live_resize() {
    return on_main("in_live_resize", [this] { return s_.live_resize; });
}

FakeWindow::Snapshot FakeWindow::snapshot() {
    // Read on the calling thread and returned as a copy, so looking at the state adds nothing to
    // calls().
    std::lock_guard lock(mutex_);
    return s_;
}
void FakeWindow::script(const std::function<void(Snapshot&)>& edit) {
    // The edit runs on the calling thread with the lock held, so a window call sees all of it or
    // none. It must not call the window's own methods, which need the same lock.
    std::lock_guard lock(mutex_);
    edit(s_);
}
std::vector<std::string> FakeWindow::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

// --------------------------------------------------------------- clipboard

ClipboardText FakeClipboard::read_text() {
    std::lock_guard lock(mutex_);
    return content_;
}
bool FakeClipboard::write_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    // A failing write returns before anything is touched, so the earlier text or image survives. A
    // successful one drops the other kind: text clears the image, and an image resets the text.
    if (fail_writes_) return false;
    content_ = ClipboardText{ClipboardText::Status::Text, text, {}, false};
    image_.reset();
    return true;
}
bool FakeClipboard::write_image(std::uint32_t w, std::uint32_t h,
                                const std::vector<std::uint8_t>& rgba) {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return false;
    image_ = Image{w, h, rgba};
    content_ = ClipboardText{};
    return true;
}
bool FakeClipboard::clear() {
    std::lock_guard lock(mutex_);
    if (fail_writes_) return false;
    content_ = ClipboardText{};
    image_.reset();
    return true;
}
void FakeClipboard::set(ClipboardText content) {
    std::lock_guard lock(mutex_);
    // Puts content in place as a test wants it: fail_writes() does not stop it, and a stored image
    // stays.
    content_ = std::move(content);
}
ClipboardText FakeClipboard::content() {
    std::lock_guard lock(mutex_);
    return content_;
}
std::optional<FakeClipboard::Image> FakeClipboard::image() {
    std::lock_guard lock(mutex_);
    return image_;
}
void FakeClipboard::fail_writes(bool fail) {
    std::lock_guard lock(mutex_);
    fail_writes_ = fail;
}

// ----------------------------------------------------------------- dialogs

SaveDialogResult FakeDialogs::save_file(const SaveDialogRequest& request) {
    // The request is kept and the scripted answer returned without waiting. The same answer serves
    // later requests until another is scripted.
    std::lock_guard lock(mutex_);
    saves_.push_back(request);
    return save_;
}
std::optional<std::size_t> FakeDialogs::message(const MessageDialogRequest& request) {
    std::lock_guard lock(mutex_);
    messages_.push_back(request);
    return message_;
}
void FakeDialogs::script_save(SaveDialogResult result) {
    std::lock_guard lock(mutex_);
    save_ = std::move(result);
}
void FakeDialogs::script_message(std::optional<std::size_t> answer) {
    std::lock_guard lock(mutex_);
    message_ = answer;
}
std::vector<SaveDialogRequest> FakeDialogs::save_requests() {
    std::lock_guard lock(mutex_);
    return saves_;
}
std::vector<MessageDialogRequest> FakeDialogs::message_requests() {
    std::lock_guard lock(mutex_);
    return messages_;
}

// ----------------------------------------------------------------- hot keys

HotKeyError FakeHotKeys::register_key(const HotKey& key) {
    std::lock_guard lock(mutex_);
    // Keys held elsewhere are checked first, so such a key answers Taken even if it is registered
    // here too. Registering a key twice succeeds and keeps one entry, so a single unregister_key()
    // removes it.
    if (std::find(taken_.begin(), taken_.end(), key) != taken_.end()) return HotKeyError::Taken;
    if (std::find(registered_.begin(), registered_.end(), key) == registered_.end())
        registered_.push_back(key);
    return HotKeyError::None;
}
void FakeHotKeys::unregister_key(const HotKey& key) {
    std::lock_guard lock(mutex_);
    registered_.erase(std::remove(registered_.begin(), registered_.end(), key), registered_.end());
}
bool FakeHotKeys::is_registered(const HotKey& key) {
    std::lock_guard lock(mutex_);
    return std::find(registered_.begin(), registered_.end(), key) != registered_.end();
}
void FakeHotKeys::hold_elsewhere(const HotKey& key) {
    std::lock_guard lock(mutex_);
    // An existing registration of the key stays; only later register_key() calls are refused.
    taken_.push_back(key);
}
std::vector<HotKey> FakeHotKeys::registered() {
    std::lock_guard lock(mutex_);
    return registered_;
}

// ------------------------------------------------------------- application

FakeApplication::FakeApplication(ShellHooks hooks) : hooks_(std::move(hooks)) {
    // The second rectangle leaves out a 25-high band at the top: 25 + 1055 = 1080, the full
    // height.
    monitors_.push_back(Monitor{"Fake-1", {0, 0, 1920, 1080}, {0, 25, 1920, 1055}, 1, true});
    main_ = std::thread([this] { loop(); });
    // Waits until the loop has stored its thread id, because is_main_thread() later reads that id
    // without the lock.
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return main_id_ != std::thread::id{}; });
}

FakeApplication::~FakeApplication() {
    // The runtime is joined while the main loop still runs, so its jobs can still get work done on
    // the main thread before they end. Stopping the loop first would leave them waiting.
    if (runtime_) runtime_->join();
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so the loop cannot miss it between its check and its wait.
        stopping_ = true;
    }
    wake_.notify_all();
    main_.join();
}

void FakeApplication::loop() {
    std::unique_lock lock(mutex_);
    main_id_ = std::this_thread::get_id();
    wake_.notify_all();
    while (true) {
        auto now = clock().now();
        std::function<void()> job;
        // Posted jobs go before timers, and one job is taken per pass. Among due timers the
        // earliest goes first: with timers due at 3 ms and 5 ms and the clock at 6 ms, the one for
        // 3 ms runs, then the other on a later pass.
        if (!queue_.empty()) {
            job = std::move(queue_.front());
            queue_.pop_front();
        } else {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due))
                    due = it;
            if (due != timers_.end()) {
                job = std::move(due->second.fn);
                // Removed before it runs, so each timer fires once and cancelling it from its own
                // function does nothing.
                timers_.erase(due);
            }
        }
        if (job) {
            // The job runs without the lock, so it can itself post, add timers or read the
            // application. Meanwhile busy_ tells drain() that work is under way although the queue
            // may be empty.
            busy_ = true;
            lock.unlock();
            // An exception leaving the thread's function would end the whole process, so it is
            // dropped here and the loop goes on.
            try { job(); } catch (...) {}
            lock.lock();
            busy_ = false;
            continue;
        }
        idle_.notify_all();
        // Reached only when nothing can run now, so jobs queued before the stop are still done;
        // timers not yet due are given up.
        if (stopping_) return;
        if (timers_.empty()) {
            wake_.wait(lock);
        } else if (Clock* own = clock_.load(); own && own != &real_clock()) {
            // Time moves when a test moves it: look again shortly.
            wake_.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            auto next = timers_.begin()->second.due;
            // Sleeps until the earliest due time. A new timer or job wakes the loop sooner, and
            // the time is then worked out again.
            for (auto& [id, t] : timers_) next = std::min(next, t.due);
            wake_.wait_until(lock, next);
        }
    }
}

bool FakeApplication::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

bool FakeApplication::post_to_main(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        // Once stopping has begun the job is not queued, and false tells the caller that it will
        // not run.
        if (stopping_) return false;
        queue_.push_back(std::move(fn));
    }
    wake_.notify_all();
    return true;
}

std::uint64_t FakeApplication::add_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_timer_++;
        // The due time is counted on the application's clock, so with a stepped clock a 50 ms
        // timer waits for the test to move time by 50 ms.
        timers_[id] = Timer{clock().now() + delay, std::move(fn)};
    }
    wake_.notify_all();
    return id;
}

void FakeApplication::cancel_timer(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // An id that is unknown or has already fired is ignored.
    timers_.erase(id);
}

std::shared_ptr<Window> FakeApplication::window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return nullptr;
    return it->second;
}

bool FakeApplication::emit(const std::string& event, const std::string& payload_json) {
    std::lock_guard lock(mutex_);
    // A failed emit is not recorded, so events() holds successful ones only.
    if (fail_emits_) return false;
    events_.push_back({event, payload_json});
    return true;
}

std::vector<Monitor> FakeApplication::monitors() {
    std::lock_guard lock(mutex_);
    return monitors_;
}
MouseState FakeApplication::mouse() {
    std::lock_guard lock(mutex_);
    return mouse_;
}
AccessibilityFlags FakeApplication::accessibility() {
    std::lock_guard lock(mutex_);
    return flags_;
}
std::optional<std::filesystem::path> FakeApplication::app_data_dir() {
    std::lock_guard lock(mutex_);
    return data_dir_;
}
void FakeApplication::quit() {
    std::lock_guard lock(mutex_);
    // Only notes the request for quit_requested(); the loop keeps running until the application is
    // destroyed.
    quit_ = true;
}

Runtime& FakeApplication::runtime() {
    std::lock_guard lock(mutex_);
    // Made on first use, so a test that never asks for the runtime starts none.
    if (!runtime_) runtime_ = std::make_unique<Runtime>(4, 4);
    return *runtime_;
}

void FakeApplication::run_on_main(const std::function<void()>& fn) {
    // On the main thread fn runs directly: a posted job could not start while this one waited for
    // it.
    if (is_main_thread()) {
        fn();
        return;
    }
    // The job shares ownership of the mutex and condition, since it may still be unlocking them
    // when the caller has woken and returned. fn and done can be captured by reference because the
    // caller stays here until done is set.
    auto slot = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    bool done = false;
    post_to_main([&, slot] {
        fn();
        std::lock_guard lock(slot->first);
        done = true;
        slot->second.notify_all();
    });
    std::unique_lock lock(slot->first);
    slot->second.wait(lock, [&] { return done; });
}

void FakeApplication::drain() {
    std::unique_lock lock(mutex_);
    // Settled means no job running, none queued and no timer due. A timer for later does not hold
    // this back: one set for 50 ms stays in pending_timers() until the clock gets there. Call it
    // from outside the main thread, as a job calling it would wait for its own busy_ flag to
    // clear.
    idle_.wait(lock, [this] {
        if (busy_ || !queue_.empty()) return false;
        auto now = clock().now();
        for (auto& [id, t] : timers_)
            if (t.due <= now) return false;
        return true;
    });
}

std::size_t FakeApplication::pending_timers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

std::shared_ptr<FakeWindow> FakeApplication::create_window(const std::string& label) {
    auto w = std::make_shared<FakeWindow>(*this, label);
    std::lock_guard lock(mutex_);
    // A second window with the same label takes the first one's place in the map; holders of the
    // old pointer keep the old window alive.
    windows_[label] = w;
    return w;
}
void FakeApplication::remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
}
void FakeApplication::set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    // Changes what monitors() answers from now on; no hook is told.
    monitors_ = std::move(monitors);
}
void FakeApplication::set_mouse(MouseState mouse) {
    std::lock_guard lock(mutex_);
    mouse_ = mouse;
}
void FakeApplication::set_accessibility(AccessibilityFlags flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
}
void FakeApplication::set_app_data_dir(std::optional<std::filesystem::path> dir) {
    std::lock_guard lock(mutex_);
    data_dir_ = std::move(dir);
}
void FakeApplication::fail_emits(bool fail) {
    std::lock_guard lock(mutex_);
    fail_emits_ = fail;
}
std::vector<EmittedEvent> FakeApplication::events() {
    std::lock_guard lock(mutex_);
    return events_;
}
void FakeApplication::clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
}
bool FakeApplication::quit_requested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}
int FakeApplication::violations() const { return violations_.load(); }
void FakeApplication::note_violation() { ++violations_; }

bool FakeApplication::deliver_command(CommandCall call) {
    bool handled = false;
    // The hook is called on the main thread and the caller waits for it to return. The result is
    // what the hook answered, or false when none is set; the command's own answer goes through its
    // responder.
    run_on_main([&] {
        if (hooks_.on_command) handled = hooks_.on_command(*this, call);
    });
    return handled;
}

// --------------------------------------------------------------- responder

std::optional<RecordingResponder::Answer> RecordingResponder::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // An answer that came before the wait returns at once; after the timeout the result is none.
    cv_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
    return answer_;
}
int RecordingResponder::deliveries() const {
    std::lock_guard lock(mutex_);
    return deliveries_;
}
void RecordingResponder::deliver_resolve(std::string json) {
    std::lock_guard lock(mutex_);
    // A repeated answer replaces the earlier one but still counts, so a test can find a command
    // answered twice by checking that deliveries() is 1.
    ++deliveries_;
    answer_ = Answer{true, std::move(json)};
    cv_.notify_all();
}
void RecordingResponder::deliver_reject(std::string message) {
    std::lock_guard lock(mutex_);
    ++deliveries_;
    answer_ = Answer{false, std::move(message)};
    cv_.notify_all();
}

}  // namespace zelk::platform::fake
