// Reading the argument object of a command call, through the strict JSON
// reader (a byte-order mark or a repeated key makes the payload unreadable).
// An absent key and a JSON null read the same; a payload that is not an
// object reads as absent for every key.
#pragma once

#include "base/json_read.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelk {

class Args {
public:
    static Args parse(std::string_view json_text);
    // False when the payload was not readable JSON.
    bool valid() const { return valid_; }
    std::optional<nlohmann::json> get(std::string_view key) const;
    // The value itself, without a copy (large texts); null when absent.
    const nlohmann::json* find(std::string_view key) const;

private:
    nlohmann::json value_;
    bool valid_ = false;
};

// The shell's argument errors, as rejection texts.
std::string missing_arg_error(std::string_view command, std::string_view key);
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view reason);
std::string invalid_payload_error(std::string_view command);

}  // namespace zelk
