// Why an update step failed, and which message the person reads for it.
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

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

// An update step's result: the error is the failure's kind, and the
// context its detail, for the log only (never shown).
template <class T>
using UpdateResult = Expected<T, FailureKind>;
using UpdateStatus = BasicStatus<FailureKind>;
using UpdateFailure = Failure<FailureKind>;

enum class Message { Reach, Read, Signature, Incomplete, NotChanged };

// The message for a failure at a stage.
Message message_for(FailureKind kind, Stage stage);
// Its exact text; `host` is the update endpoint's host name.
std::string message_text(Message message, std::string_view host);

}  // namespace zelk::updater
