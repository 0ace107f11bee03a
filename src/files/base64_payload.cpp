#include "files/base64_payload.hpp"

#include "base/text.hpp"

#include <sodium.h>

namespace zelk {

namespace {
bool is_base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_payload(std::string_view text) {
    text = trim_space(text);
    constexpr std::string_view kDataScheme = "data:", kMarker = "base64,";
    if (text.size() >= kDataScheme.size() && text.starts_with(kDataScheme)) {
        if (auto at = text.find(kMarker); at != std::string_view::npos) text.remove_prefix(at + kMarker.size());
    }
    if (text.size() > kMaxBase64PayloadChars) return std::nullopt;
    // Padding is required, so a well-formed text is a whole number of
    // four-symbol groups; anything else is refused before any work.
    if (text.size() % 4 != 0) return std::nullopt;
    // Every symbol from the alphabet, "=" only as the last one or two. This
    // is checked here because libsodium 1.0.18 reads bytes from 0x80 up as
    // symbols ("\xC3\xA9\xC3\xA9" decodes to three 0xFF bytes).
    std::size_t pads = 0;
    while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
    for (std::size_t i = 0; i < text.size() - pads; ++i)
        if (!is_base64_symbol(text[i])) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
    if (text.empty()) return bytes;
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters to ignore: white space inside is a fault. libsodium
    // refuses wrong padding and leftover bits that are not zero.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}  // namespace zelk
