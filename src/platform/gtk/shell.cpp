// The product's start: the shell over the web UI compiled into the program.
#include "assets/assets.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/shell.hpp"

namespace zelk::platform {

[[noreturn]] void run_shell(const AppConfig& config, ShellHooks hooks) {
    gtk::ShellOptions options;
    options.assets = [](std::string_view path) -> std::optional<gtk::SchemeAsset> {
        auto asset = assets::find_asset(path);
        if (!asset) return std::nullopt;
        return gtk::SchemeAsset{asset->mime, asset->body};
    };
    gtk::run_gtk_shell(config, std::move(hooks), std::move(options));
}

}  // namespace zelk::platform
