// The content hash that ties a body to its record.
#pragma once

#include <string>
#include <string_view>

namespace zelk::inbox {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace zelk::inbox
