/*
 * Fills in the configuration that run() hands to the shell, from fixed values, the build settings
 * and the command registry. build_config_on_big_stack calls generate_context on a separate thread.
 */
#include "lib/config.hpp"

#include "build_settings.hpp"
#include "lib/command_registry.hpp"
#include "updater/version_flag.hpp"

namespace zelk {

// connect-src names only ipc:, so it replaces the 'self' of default-src for fetches and sockets.
// base-uri and form-action do not fall back to default-src and have to be spelled out.
std::string content_security_policy() {
    // The IPC transport of the Linux shell is the `ipc:` source.
    return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
           "font-src 'self'; connect-src ipc:; object-src 'none'; base-uri 'none'; "
           "form-action 'none'; frame-src 'none'";
}

AppConfig generate_context() {
    AppConfig c;
    c.product_name = "Zelkwork";
    c.version = std::string(updater::program_version());
    c.package_name = "zelk-work";
    c.description = "Zelkwork: local-only data tools and an inbox for AI agents' work";
    c.identifier = "app.zelkwork";
    c.scheme = "zelk";

    WindowConfig& w = c.window;
    w.label = "main";
    w.url = "zelk://localhost/index.html";
    w.title = "Zelkwork";
    w.width = 1040;
    w.height = 680;
    w.min_width = 460;
    w.min_height = 480;

    c.csp = content_security_policy();
    c.updater.endpoints = {std::string("https://") + build::update_host +
                           "/tools/zelkwork/updates/latest.json"};
    c.updater.pubkey = build::update_pubkey;
    c.updater.require_signed_version = true;

    // Taken from the registry so that the allowed names and the dispatcher's names cannot drift
    // apart; the shell's own three have no row there and are added by hand.
    for (const auto& entry : command_registry()) c.capability.emplace_back(entry.name);
    c.capability.emplace_back(kShellEventListen);
    c.capability.emplace_back(kShellEventUnlisten);
    c.capability.emplace_back(kShellStartDragging);
    return c;
}

}  // namespace zelk
