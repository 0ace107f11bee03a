// The page's file and image commands, run as tasks: `save_file` writes a
// text or a PNG to a file the person picks in the save dialog, and
// `write_clipboard_png` puts a PNG image on the clipboard.
#pragma once

#include "platform/platform.hpp"

namespace zelk {
void save_file(platform::Application& app, const platform::CommandCall& call);
void write_clipboard_png(platform::Application& app, const platform::CommandCall& call);
}  // namespace zelk
