// The store's error vocabulary and its names for the result type.
//
// Every failure of an Agent Inbox operation is one InboxError value; it
// leaves the native side only as its short name (error_code_str).
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::inbox {

// The order is part of the contract: it is the order in which the codes are
// listed wherever they are listed.
enum class InboxError : std::uint8_t {
    no_store,
    permissions,
    busy,
    io,
    bad_config,
    unknown_id,
    hash_mismatch,
    non_utf8_body,
    clipboard,
    queue_cap,
    pin_cap,
    command_cap,
    hotkey_pin,
    pin_in_history,
    bad_title,
    empty_body,
    oversize,
    bad_state,
    not_runner,
    result_mismatch,
    too_large,
    sidecar_version,
    bad_args,
    name_taken,
    bad_name,
    bad_avatar,
    inbox_cap,
};

inline constexpr std::size_t kInboxErrorCount = 27;

// The name of a code, as written into answers ("no_store", "busy", ...).
std::string_view error_code_str(InboxError e);

// A JSON string value holding a copy of the text (two names for one helper).
nlohmann::json json_string_value(std::string_view text);
nlohmann::json to_string_value(std::string_view text);

// The OS error rule: EPERM, EACCES, ENOTDIR, EISDIR and ELOOP are
// `permissions`, every other error number is `io`.
InboxError error_from_errno(int err);

// Why a text or a value does not read as the record asked for.
using ReadError = zelk::Error;

using zelk::Expected;
using zelk::fail;

template <class T>
using Result = Expected<T, InboxError>;

// Success or an error, for operations without a value.
using Status = zelk::BasicStatus<InboxError>;

}  // namespace zelk::inbox
