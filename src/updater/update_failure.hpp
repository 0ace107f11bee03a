// Why an update step failed, and which message the person reads for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace zelk::updater {

enum class FailureKind {
    Read,        // the manifest or a value in it could not be read
    DecodeBody,  // the web client could not decode a response body
    Web,         // any other web or network failure, a non-success answer
    Signature,   // the signature is malformed, wrong, or for another version
    Incomplete,  // installing failed and the previous app was not restored
    Other,       // everything else (insecure or foreign URLs, installer failures, ...)
    Crashed,     // the installing worker itself failed
};

enum class Stage { Check, Download, Install };

struct UpdateFailure {
    FailureKind kind = FailureKind::Other;
    std::string detail;  // for the log only; never shown
};

// A value or the failure that prevented it.
template <class T>
class [[nodiscard]] Checked {
public:
    Checked(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Checked(UpdateFailure failure) : v_(std::in_place_index<1>, std::move(failure)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const UpdateFailure& failure() const { return std::get<1>(v_); }

private:
    std::variant<T, UpdateFailure> v_;
};

// Success, or the failure. Default-constructed is success.
using Outcome = std::optional<UpdateFailure>;

inline UpdateFailure fail(FailureKind kind, std::string detail) { return {kind, std::move(detail)}; }

enum class Message { Reach, Read, Signature, Incomplete, NotChanged };

// The message for a failure at a stage.
Message message_for(FailureKind kind, Stage stage);
// Its exact text; `host` is the update endpoint's host name.
std::string message_text(Message message, std::string_view host);

}  // namespace zelk::updater
