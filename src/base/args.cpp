/*
 * Parses a command's JSON arguments once and looks them up by key, and words the errors for absent
 * or unusable ones. Parsing does not fail outright: the outcome is kept in valid_.
 */
#include "base/args.hpp"

namespace zelk {

Args Args::parse(std::string_view text) {
    Args a;
    auto parsed = parse_json_strict(text);
    a.valid_ = parsed.ok();
    if (a.valid_) a.value_ = std::move(parsed).value();
    return a;
}

std::optional<nlohmann::json> Args::get(std::string_view key) const {
    if (!value_.is_object()) return std::nullopt;
    auto it = value_.find(key);
    // An explicit null counts as absent, so {"a":null} and {} answer alike.
    if (it == value_.end() || it->is_null()) return std::nullopt;
    return *it;
}

// Same rules as get, but without the copy: the pointer refers into value_ and must not outlive
// this object.
const nlohmann::json* Args::find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    auto it = value_.find(key);
    if (it == value_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string missing_arg_error(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

std::string invalid_payload_error(std::string_view command) {
    return "invalid args for command `" + std::string(command) + "`: the payload is not JSON";
}

}  // namespace zelk
