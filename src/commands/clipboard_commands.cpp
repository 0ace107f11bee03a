// Not built yet in this version: each answers a plain failure.
#include "commands/clipboard_commands.hpp"

#include "state/window_types.hpp"

namespace zelk {

void read_clipboard_text(platform::Application&, const platform::CommandCall& call) {
    call.responder->resolve(R"({"ok":false,"reason":"unreadable"})");
}
void write_clipboard_text(platform::Application&, const platform::CommandCall& call) {
    call.responder->resolve(ok_json(false));
}
void write_clipboard_png(platform::Application&, const platform::CommandCall& call) {
    call.responder->resolve(ok_json(false));
}
void save_file(platform::Application&, const platform::CommandCall& call) {
    call.responder->resolve(ok_json(false));
}

}  // namespace zelk
