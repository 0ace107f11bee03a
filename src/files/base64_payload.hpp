// Base64 payloads that the page sends (a PNG image, as plain Base64 or as a
// data URL), read strictly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk {

// The Base64 length of 64 MiB: no payload is longer once trimmed and cut
// from its data-URL prefix.
inline constexpr std::size_t kMaxBase64PayloadChars = 89'478'488;

// The bytes of a Base64 payload, or none. White space around the text is
// dropped; a data URL ("data:...base64,") is cut to its Base64 part. The rest
// must be standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with
// "=" to a multiple of 4, with zero leftover bits and no white space inside.
std::optional<std::vector<std::uint8_t>> decode_base64_payload(std::string_view text);

}  // namespace zelk
