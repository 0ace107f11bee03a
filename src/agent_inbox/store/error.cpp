/*
 * Translates InboxError values to their short names and OS error numbers to InboxError values. The
 * names are looked up by the enum's numeric value, so table and enum must keep the same order.
 */
#include "agent_inbox/store/error.hpp"

#include <array>
#include <cerrno>

namespace zelk::inbox {

namespace {

// A name left out would still compile: later names would shift by one and the last slot would be
// an empty string.
constexpr std::array<std::string_view, kInboxErrorCount> kNames = {
    "no_store",      "permissions",     "busy",        "io",
    "bad_config",    "unknown_id",      "hash_mismatch", "non_utf8_body",
    "clipboard",     "queue_cap",       "pin_cap",     "command_cap",
    "hotkey_pin",    "pin_in_history",  "bad_title",   "empty_body",
    "oversize",      "bad_state",       "not_runner",  "result_mismatch",
    "too_large",     "sidecar_version", "bad_args",    "name_taken",
    "bad_name",      "bad_avatar",      "inbox_cap",
};

}  // namespace

std::string_view error_code_str(InboxError e) {
    auto i = static_cast<std::size_t>(e);
    return i < kNames.size() ? kNames[i] : std::string_view("io");
}

nlohmann::json json_string_value(std::string_view text) {
    return nlohmann::json(std::string(text));
}

nlohmann::json to_string_value(std::string_view text) {
    return json_string_value(text);
}

InboxError error_from_errno(int err) {
    switch (err) {
        case EPERM:
        case EACCES:
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
            return InboxError::permissions;
        default:
            // ENOENT also ends here, so a caller for whom absence is normal must test for it
            // first.
            return InboxError::io;
    }
}

}  // namespace zelk::inbox
