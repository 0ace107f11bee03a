// The configuration fixed at build time: product, window, content security
// policy, updater settings and the page's capability.
#pragma once

#include "platform/shell_config.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelk {

using platform::AppConfig;
using platform::UpdaterConfig;
using platform::WindowConfig;
using platform::capability_allows;

// The shell's own commands; the product's are those of the command
// registry.
inline constexpr std::string_view kShellEventListen = "shell_event_listen";
inline constexpr std::string_view kShellEventUnlisten = "shell_event_unlisten";
inline constexpr std::string_view kShellStartDragging = "shell_start_dragging";

// The content security policy of every served page.
std::string content_security_policy();

// Builds the whole configuration; called once, on a thread of its own.
AppConfig generate_context();

}  // namespace zelk
