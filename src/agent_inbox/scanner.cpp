// Stand-in for the scanner: it finds nothing yet. The sentences of the kinds
// are final.
#include "agent_inbox/scanner.hpp"

#include <array>
#include <utility>

namespace zelk::inbox {

std::optional<std::string_view> secret_kind(std::string_view) { return std::nullopt; }

std::string_view secret_kind_message(std::string_view kind) {
    // The views point to string literals, so a returned sentence stays valid for the life of the
    // program. Keep the count equal to the number of rows: a larger one would add empty pairs, and
    // an empty kind would then match one and get an empty sentence.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kMessages{{
        {"private_key", "It looks like it holds a private key. Remove it and send again."},
        {"aws_key", "It looks like it holds a cloud access key. Remove it and send again."},
        {"token", "It looks like it holds a password, token or API key. Remove it and send again."},
        {"connection_string", "It holds a database address with a password. Remove the password and send again."},
        {"pan", "It looks like it holds a card number. Remove it and send again."},
        {"ssn", "It looks like it holds a Social Security number. Remove it and send again."},
        {"email_value", "It holds an email address. Remove personal data and send again."},
        {"phone_value", "It holds a phone number. Remove personal data and send again."},
    }};
    // The comparison is exact and case-sensitive: "pan" finds its row, while "PAN" falls through
    // to the general sentence.
    for (const auto& [name, message] : kMessages)
        if (name == kind) return message;
    return "It looks like it holds private data. Remove it and send again.";
}

}  // namespace zelk::inbox
