// The store's error vocabulary and the small result types that carry it.
//
// Every failure of an Agent Inbox operation is one InboxError value; it
// leaves the native side only as its short name (error_code_str).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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
struct ReadError {
    std::string message;
};

// A value or an error. Small on purpose: the store needs no more than this.
template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

template <class T>
using Result = Expected<T, InboxError>;

// Success or an error, for operations without a value.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(InboxError e) : error_(e) {}
    static Status success() { return {}; }

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    InboxError error() const { return *error_; }

private:
    std::optional<InboxError> error_;
};

}  // namespace zelk::inbox
