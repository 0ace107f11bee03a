// The clipboard and file commands of the page, run as tasks.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
void read_clipboard_text(platform::Application& app, const platform::CommandCall& call);
void write_clipboard_text(platform::Application& app, const platform::CommandCall& call);
void write_clipboard_png(platform::Application& app, const platform::CommandCall& call);
void save_file(platform::Application& app, const platform::CommandCall& call);
}  // namespace zelk
