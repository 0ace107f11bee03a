// The fixed configuration the shell is built from: product, the window, the
// content security policy, the updater settings and the page's capability.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::platform {

struct WindowConfig {
    std::string label;
    std::string url;  // the page, under the app's own origin
    std::string title;
    double width = 0, height = 0;
    double min_width = 0, min_height = 0;
    bool create = true, centred = true, visible = false, decorations = false;
    bool transparent = true, shadow = true, resizable = true, maximizable = false;
    bool minimizable = true, closable = true, focus = true, accept_first_mouse = true;
    bool file_drop = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = true;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string package_name;
    std::string description;
    std::string identifier;
    std::string scheme;  // the app's own URL scheme
    WindowConfig window;
    std::string csp;
    UpdaterConfig updater;
    std::vector<std::string> capability;  // the commands the page may call
};

// True when the page may call `name`: exact, byte for byte.
inline bool capability_allows(const AppConfig& config, std::string_view name) {
    return std::any_of(config.capability.begin(), config.capability.end(),
                       [&](const std::string& allowed) { return allowed == name; });
}

}  // namespace zelk::platform
