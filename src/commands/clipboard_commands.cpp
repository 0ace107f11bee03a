// The clipboard text commands of the page. Each runs as a task on the
// worker pool and answers exactly once.
#include "commands/clipboard_commands.hpp"

#include "commands/clipboard_read.hpp"
#include "base/args.hpp"
#include "base/json_write.hpp"
#include "commands/ok_answer.hpp"

namespace zelk {

void read_clipboard_text(platform::Application& app, const platform::CommandCall& call) {
    // Any arguments sent are ignored.
    call.responder->resolve(write_clipboard_read(read_clipboard(app)));
}

void write_clipboard_text(platform::Application& app, const platform::CommandCall& call) {
    Args args = Args::parse(call.args_json);
    if (!args.valid()) return call.responder->reject(invalid_payload_error(call.name));
    auto text = args.get("text");
    if (!text) return call.responder->reject(missing_arg_error(call.name, "text"));
    if (!text->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "text", "expected a string"));
    // The failure's detail stays here: the page only learns ok false.
    call.responder->resolve(ok_answer(app.clipboard().write_text(text->get_ref<const std::string&>())));
}

}  // namespace zelk
