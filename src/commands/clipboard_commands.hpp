// The clipboard text commands of the page, run as tasks.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
void read_clipboard_text(platform::Application& app, const platform::CommandCall& call);
void write_clipboard_text(platform::Application& app, const platform::CommandCall& call);
}  // namespace zelk
