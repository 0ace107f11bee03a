// The GTK shell with its options. The product starts it through run_shell
// (platform/shell.hpp) with the embedded web UI; the app-test program starts
// it with its own page and watches a few moments of its life. No toolkit
// type appears here.
#pragma once

#include "platform/platform.hpp"
#include "platform/shell_config.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::platform::gtk {

// One response of the app's URL scheme.
struct SchemeAsset {
    std::string mime;
    std::shared_ptr<const std::string> body;
};

struct ShellOptions {
    // The asset of a request path (query and fragment already removed), or
    // none for a 404.
    std::function<std::optional<SchemeAsset>(std::string_view path)> assets;
    // Called on the main thread each time a page has finished loading.
    std::function<void(Application&, const std::string& uri)> on_page_loaded;
    // Called on the main thread when the page failed for good and the
    // window shows the plain message instead.
    std::function<void(Application&)> on_page_failed;
    // Page console messages to standard output (development only).
    bool console_to_stdout = false;
};

[[noreturn]] void run_gtk_shell(const AppConfig& config, ShellHooks hooks, ShellOptions options);

// Runs `body` (the body of an async function) in the page of window
// `label` and hands its result as JSON to `done` on the main thread. False
// when there is no such page.
bool evaluate_in_page(Application& app, const std::string& label, const std::string& body,
                      std::function<void(bool ok, std::string json_or_error)> done);

}  // namespace zelk::platform::gtk
