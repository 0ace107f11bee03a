// Unit agent_inbox/secret/: the secret scanner and its Unicode tables.
// Includes only base/, so that every other unit may use it.

// Finds secrets and personal data in text an agent sends: the first kind
// found, in a fixed order, or none. Pure; safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace zelk::inbox {

// The kind's name ("private_key", "aws_key", "token", "connection_string",
// "pan", "ssn", "email_value", "phone_value") or none.
std::optional<std::string_view> secret_kind(std::string_view text);

// The sentence shown for a kind; any other name gets the general one.
std::string_view secret_kind_message(std::string_view kind);

}  // namespace zelk::inbox
