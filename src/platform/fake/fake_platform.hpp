// An in-memory backend of the platform layer for tests. It runs a real main
// thread with a queue and timers, keeps scripted screens, mouse, clipboard,
// dialogs and hot keys, and records every window call and emitted event.
// Window calls made off the main thread are counted as violations.
#pragma once

#include "platform/fake/fake_clock.hpp"
#include "platform/platform.hpp"
#include "platform/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace zelk::platform::fake {

class FakeApplication;

struct EmittedEvent {
    std::string event;
    std::string payload_json;
};

class FakeWindow final : public Window {
public:
    FakeWindow(FakeApplication& app, std::string label) : app_(app), label_(std::move(label)) {}
    std::string label() const override { return label_; }
    std::optional<Rect> frame() override;
    bool set_frame(const Rect& frame) override;
    bool show() override;
    bool hide() override;
    bool focus() override;
    bool unminimize() override;
    bool is_visible() override;
    bool is_focused() override;
    bool is_minimized() override;
    bool set_theme(Theme theme) override;
    std::optional<Theme> theme() override;
    bool effective_dark() override;
    bool set_resizable(bool resizable) override;
    bool set_min_size(double w, double h) override;
    bool set_opacity(double opacity) override;
    bool set_level(WindowLevel level) override;
    bool set_glass(bool on) override;
    bool start_dragging() override;
    bool prepare_web_view(const WebViewPin& pin) override;
    bool restore_web_view(bool animated) override;
    bool fade_in_web_view() override;
    bool set_web_view_opacity(double opacity) override;
    bool set_content_corners(double radius, bool on) override;
    bool in_live_resize() override;

    // Test access (any thread).
    struct Snapshot {
        Rect frame{0, 0, 1040, 680};
        bool visible = false, focused = false, minimized = false, resizable = true;
        Theme theme = Theme::System;
        double min_w = 0, min_h = 0, opacity = 1;
        WindowLevel level = WindowLevel::Normal;
        bool glass = false;
        bool fail_theme = false;
        // The web view: pinned for a motion, its opacity, the corners.
        std::optional<WebViewPin> pin;
        double web_opacity = 1;
        std::optional<double> corners;
        bool live_resize = false;
        // Every frame set, in order.
        std::vector<Rect> frames;
    };
    Snapshot snapshot();
    void script(const std::function<void(Snapshot&)>& edit);
    std::vector<std::string> calls();

private:
    template <class F> auto on_main(const char* name, F fn) -> decltype(fn());
    FakeApplication& app_;
    std::string label_;
    std::mutex mutex_;
    Snapshot s_;
    std::vector<std::string> calls_;
};

class FakeClipboard final : public Clipboard {
public:
    ClipboardText read_text() override;
    bool write_text(const std::string& text) override;
    bool write_image(std::uint32_t width, std::uint32_t height,
                     const std::vector<std::uint8_t>& rgba) override;
    bool clear() override;

    void set(ClipboardText content);
    ClipboardText content();
    struct Image { std::uint32_t width = 0, height = 0; std::vector<std::uint8_t> rgba; };
    std::optional<Image> image();
    void fail_writes(bool fail);

private:
    std::mutex mutex_;
    ClipboardText content_;
    std::optional<Image> image_;
    bool fail_writes_ = false;
};

class FakeDialogs final : public Dialogs {
public:
    SaveDialogResult save_file(const SaveDialogRequest& request) override;
    std::optional<std::size_t> message(const MessageDialogRequest& request) override;

    void script_save(SaveDialogResult result);
    void script_message(std::optional<std::size_t> answer);
    std::vector<SaveDialogRequest> save_requests();
    std::vector<MessageDialogRequest> message_requests();

private:
    std::mutex mutex_;
    SaveDialogResult save_{true, std::nullopt};
    std::optional<std::size_t> message_;
    std::vector<SaveDialogRequest> saves_;
    std::vector<MessageDialogRequest> messages_;
};

class FakeHotKeys final : public HotKeys {
public:
    HotKeyError register_key(const HotKey& key) override;
    void unregister_key(const HotKey& key) override;
    bool is_registered(const HotKey& key) override;

    // A chord that another program holds: registering it answers Taken.
    void hold_elsewhere(const HotKey& key);
    std::vector<HotKey> registered();

private:
    std::mutex mutex_;
    std::vector<HotKey> registered_;
    std::vector<HotKey> taken_;
};

class FakeApplication final : public Application {
public:
    // Starts the main thread. `hooks` may be partly empty.
    explicit FakeApplication(ShellHooks hooks = {});
    ~FakeApplication() override;

    bool is_main_thread() const override;
    bool post_to_main(std::function<void()> fn) override;
    std::uint64_t add_timer(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel_timer(std::uint64_t id) override;
    std::shared_ptr<Window> window(const std::string& label) override;
    bool emit(const std::string& event, const std::string& payload_json) override;
    std::vector<Monitor> monitors() override;
    MouseState mouse() override;
    AccessibilityFlags accessibility() override;
    Clipboard& clipboard() override { return clipboard_; }
    Dialogs& dialogs() override { return dialogs_; }
    HotKeys& hotkeys() override { return hotkeys_; }
    // The real clock until a test hands the application a clock of its own;
    // the main thread's timers then fall due on that clock.
    Clock& clock() override { return clock_ ? *clock_ : real_clock(); }
    void use_clock(Clock& clock) { clock_ = &clock; }
    std::optional<std::filesystem::path> app_data_dir() override;
    void quit() override;
    Runtime& runtime() override;

    // ---- test controls (any thread)
    // Runs fn on the main thread and waits for it.
    void run_on_main(const std::function<void()>& fn);
    // Waits until the main queue is empty and no due timer is left.
    void drain();
    // The number of timers not yet run or cancelled.
    std::size_t pending_timers() const;
    std::shared_ptr<FakeWindow> create_window(const std::string& label);
    void remove_window(const std::string& label);
    void set_monitors(std::vector<Monitor> monitors);
    void set_mouse(MouseState mouse);
    void set_accessibility(AccessibilityFlags flags);
    void set_app_data_dir(std::optional<std::filesystem::path> dir);
    void fail_emits(bool fail);
    std::vector<EmittedEvent> events();
    void clear_events();
    bool quit_requested() const;
    // Main-thread violations of window calls.
    int violations() const;
    void note_violation();
    FakeClipboard& fake_clipboard() { return clipboard_; }
    FakeDialogs& fake_dialogs() { return dialogs_; }
    FakeHotKeys& fake_hotkeys() { return hotkeys_; }
    const ShellHooks& hooks() const { return hooks_; }
    // Hands a command call to the program's handler on the main thread, as
    // the real shell does after its capability check.
    bool deliver_command(CommandCall call);

private:
    void loop();

    ShellHooks hooks_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    struct Timer { std::chrono::steady_clock::time_point due; std::function<void()> fn; };
    std::map<std::uint64_t, Timer> timers_;
    std::uint64_t next_timer_ = 1;
    bool stopping_ = false;
    bool busy_ = false;
    std::condition_variable idle_;
    std::thread main_;
    std::thread::id main_id_;

    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::vector<Monitor> monitors_;
    MouseState mouse_;
    AccessibilityFlags flags_;
    std::optional<std::filesystem::path> data_dir_;
    bool fail_emits_ = false;
    bool quit_ = false;
    std::vector<EmittedEvent> events_;
    std::atomic<int> violations_{0};
    FakeClipboard clipboard_;
    FakeDialogs dialogs_;
    FakeHotKeys hotkeys_;
    std::atomic<Clock*> clock_{nullptr};
    std::unique_ptr<Runtime> runtime_;
};

// A responder that keeps its answer for a test to read.
class RecordingResponder final : public Responder {
public:
    struct Answer { bool resolved = false; std::string text; };
    // Waits for the answer for at most `timeout`: long enough for a busy
    // machine, short enough that a call that never answers fails the test.
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    int deliveries() const;

protected:
    void deliver_resolve(std::string json) override;
    void deliver_reject(std::string message) override;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Answer> answer_;
    int deliveries_ = 0;
};

}  // namespace zelk::platform::fake
