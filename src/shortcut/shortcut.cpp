// The body of set_shortcut and the registration at start. A new chord is
// always registered before the old one is released, so a refused chord never
// leaves the panel without a shortcut.
#include "shortcut/shortcut.hpp"

#include "state/state_saver.hpp"

namespace zelk {

using platform::Application;
using platform::HotKey;

namespace {
// The caller waits for the main thread's answer, and an answer that never comes counts as a
// refusal.
bool register_on_main(Application& app, const HotKey& key) {
    auto r = app.call_on_main([&app, key] { return app.hotkeys().register_key(key) == platform::HotKeyError::None; });
    return r.value_or(false);
}
bool registered_on_main(Application& app, const HotKey& key) {
    return app.call_on_main([&app, key] { return app.hotkeys().is_registered(key); }).value_or(false);
}
void unregister_on_main(Application& app, const HotKey& key) {
    app.call_on_main([&app, key] {
        app.hotkeys().unregister_key(key);
        return true;
    });
}
}  // namespace

BasicStatus<ShortcutError> register_saved_shortcut(Application& app, const std::string& shortcut) {
    ZELK_TRY(key, check_accelerator(shortcut));
    if (!register_on_main(app, key)) return ShortcutError::Taken;
    return {};
}

Expected<std::string, ShortcutError> apply_shortcut(Application& app, AppState& state,
                                                    const std::string& accelerator) {
    ZELK_TRY(fresh, check_accelerator(accelerator));
    const std::string text(trim_space(accelerator));

    std::string current;
    {
        // The lock is dropped before the calls to the main thread below: work on that thread takes
        // `window_mutex` too, so waiting for it with the lock held could deadlock.
        std::lock_guard lock(state.window_mutex);
        current = state.window.shortcut;
    }
    // Empty when the stored text does not parse; then there is no old chord to release.
    std::optional<HotKey> old = parse_accelerator(trim_space(current));

    // Setting the same chord again does nothing here if it is registered. If it is not, for
    // instance because it was refused at start, this tries once more.
    if (!old || !(*old == fresh) || !registered_on_main(app, fresh)) {
        if (!register_on_main(app, fresh)) return ShortcutError::Taken;
        if (old && !(*old == fresh) && registered_on_main(app, *old)) unregister_on_main(app, *old);
    }
    {
        std::lock_guard lock(state.window_mutex);
        state.window.shortcut = text;
        // An error left by an earlier attempt no longer applies once a chord is held.
        state.window.shortcut_error.reset();
    }
    schedule_save(app);
    return text;
}

}  // namespace zelk
