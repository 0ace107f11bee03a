// Reading the CLIPBOARD selection's text straight from the X server, on the
// main thread, driven by GDK's event filter so the main loop keeps running.
#pragma once

#include "platform/platform.hpp"

#include <chrono>
#include <functional>

namespace zelk::platform::gtk {

// Main thread only. Starts one read of the clipboard's text and returns at
// once; `done` runs exactly once on the main thread with the result: Text
// holding every byte the owner gave (a large entry is fetched in all of its
// incremental parts), Empty when nothing offers text, Failed otherwise
// (including when the read is not over within `budget`). `secret` is set
// when the owner also offers the password manager hint starting "secret".
// Each read uses its own hidden requestor window, so nothing an owner sends
// for an earlier read can end up in a later one.
void read_clipboard_text_x11(std::chrono::milliseconds budget, std::function<void(ClipboardText)> done);

}  // namespace zelk::platform::gtk
