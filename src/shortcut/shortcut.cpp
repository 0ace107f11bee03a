// The body of set_shortcut and the registration at start. A new chord is
// always registered before the old one is released, so a refused chord never
// leaves the panel without a shortcut.
#include "shortcut/shortcut.hpp"

#include "shortcut/accelerator.hpp"
#include "state/state_saver.hpp"
#include "state/window_ops.hpp"

namespace zelk {

using platform::Application;
using platform::HotKey;

namespace {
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

std::optional<std::string> register_saved_shortcut(Application& app, const std::string& shortcut) {
    auto checked = check_accelerator(shortcut);
    if (auto* error = std::get_if<std::string>(&checked)) return *error;
    if (!register_on_main(app, std::get<HotKey>(checked))) return std::string("taken");
    return std::nullopt;
}

ShortcutResult apply_shortcut(Application& app, const std::string& accelerator) {
    auto checked = check_accelerator(accelerator);
    if (auto* error = std::get_if<std::string>(&checked)) return {false, std::nullopt, *error};
    const HotKey fresh = std::get<HotKey>(checked);
    const std::string text(trim_space(accelerator));

    auto state = app.state<AppState>();
    std::string current;
    if (state) {
        std::lock_guard lock(state->window_mutex);
        current = state->window.shortcut;
    }
    std::optional<HotKey> old = parse_accelerator(trim_space(current));

    if (!old || !(*old == fresh) || !registered_on_main(app, fresh)) {
        if (!register_on_main(app, fresh)) return {false, std::nullopt, std::string("taken")};
        if (old && !(*old == fresh) && registered_on_main(app, *old)) unregister_on_main(app, *old);
    }
    if (state) {
        std::lock_guard lock(state->window_mutex);
        state->window.shortcut = text;
        state->window.shortcut_error.reset();
    }
    schedule_save(app);
    return {true, text, std::nullopt};
}

}  // namespace zelk
