// Both commands answer {"ok":true} or {"ok":false}, and `save_file` also
// {"ok":false,"cancelled":true}; what went wrong stays here. Arguments of
// the wrong JSON type, or a missing `kind`, reject the call as the shell
// does for its own commands.
#include "commands/file_commands.hpp"

#include "base/args.hpp"
#include "base/json_write.hpp"
#include "commands/ok_answer.hpp"
#include "files/base64_payload.hpp"
#include "files/png_image.hpp"
#include "files/save_file.hpp"

namespace zelk {

namespace {

// Reads an optional text argument: absent and null give null, a text gives
// it, anything else rejects the call (and gives false).
bool optional_text(const Args& args, const platform::CommandCall& call, std::string_view key,
                   const std::string*& out) {
    out = nullptr;
    const nlohmann::json* value = args.find(key);
    if (!value) return true;
    if (!value->is_string()) {
        call.responder->reject(invalid_arg_error(call.name, key, "expected a string"));
        return false;
    }
    out = &value->get_ref<const std::string&>();
    return true;
}

}  // namespace

void save_file(platform::Application& app, const platform::CommandCall& call) {
    Args args = Args::parse(call.args_json);
    if (!args.valid()) return call.responder->reject(invalid_payload_error(call.name));
    const nlohmann::json* kind_arg = args.find("kind");
    if (!kind_arg) return call.responder->reject(missing_arg_error(call.name, "kind"));
    if (!kind_arg->is_string())
        return call.responder->reject(invalid_arg_error(call.name, "kind", "expected a string"));
    const std::string *default_name = nullptr, *text = nullptr, *base64 = nullptr;
    if (!optional_text(args, call, "defaultName", default_name) || !optional_text(args, call, "text", text) ||
        !optional_text(args, call, "base64", base64))
        return;

    const SaveKind* kind = find_save_kind(kind_arg->get_ref<const std::string&>());
    if (!kind) return call.responder->resolve(ok_answer(false));
    // The content is checked before the person is asked anything.
    auto content = save_content(*kind, text, base64);
    if (!content) return call.responder->resolve(ok_answer(false));

    auto chosen = app.dialogs().save_file(
        save_dialog_request(*kind, default_name ? std::string_view(*default_name) : std::string_view(),
                            call.window_label));
    if (chosen.cancelled) return call.responder->resolve(R"({"ok":false,"cancelled":true})");
    if (!chosen.path) return call.responder->resolve(ok_answer(false));
    call.responder->resolve(ok_answer(write_whole_file(*chosen.path, *content).ok()));
}

void write_clipboard_png(platform::Application& app, const platform::CommandCall& call) {
    Args args = Args::parse(call.args_json);
    if (!args.valid()) return call.responder->reject(invalid_payload_error(call.name));
    const std::string *base64_png = nullptr, *base64 = nullptr;
    if (!optional_text(args, call, "base64Png", base64_png) || !optional_text(args, call, "base64", base64)) return;
    const std::string* payload = base64_png ? base64_png : base64;
    if (!payload) return call.responder->resolve(ok_answer(false));

    auto bytes = decode_base64_payload(*payload);
    if (!bytes) return call.responder->resolve(ok_answer(false));
    // The header is read and bounded before libpng takes any memory for
    // pixels (see files/png_image).
    auto image = decode_png_rgba(*bytes);
    if (!image) return call.responder->resolve(ok_answer(false));
    bytes.reset();
    call.responder->resolve(ok_answer(app.clipboard().write_image(image->width, image->height, image->rgba)));
}

}  // namespace zelk
