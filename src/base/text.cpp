/*
 * Trims Unicode space from byte strings and checks, decodes and encodes UTF-8. Trimming compares
 * encoded bytes directly, so nothing is decoded for it. Validation is a separate pass: the decoder
 * takes lengths from lead bytes and reports no errors, so a caller that must refuse malformed text
 * runs is_valid_utf8 first.
 */
#include "base/text.hpp"

#include <cstddef>
#include <cstdint>

namespace zelk {

namespace {

// The length of the space character the text starts with (ASCII and
// Unicode space characters), or 0.
std::size_t space_at_start(std::string_view s) {
    if (s.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(s[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") ||
        starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
        return 3;
    // U+2000..U+200A
    if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) >= 0x80 && static_cast<unsigned char>(s[2]) <= 0x8A)
        return 3;
    return 0;
}

// Tries suffixes of one to three bytes. The match must fill the whole suffix: for " a" the
// two-byte try finds a space of length 1, not 2, so nothing is cut.
std::size_t space_at_end(std::string_view s) {
    for (std::size_t n : {1u, 2u, 3u})
        if (s.size() >= n && space_at_start(s.substr(s.size() - n)) == n) return n;
    return 0;
}

}  // namespace

// The result is a view into the caller's bytes, and is empty when the text is all space.
std::string_view trim_space(std::string_view text) {
    while (std::size_t n = space_at_start(text)) text.remove_prefix(n);
    while (std::size_t n = space_at_end(text)) text.remove_suffix(n);
    return text;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // C0 and C1 could only begin overlong two-byte forms, so the range starts at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads s[i + k] without a bounds check.
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, values above U+10FFFF and surrogates: ED A0 80 decodes to 0xD800
        // and fails here.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Needs i < text.size(), and moves i past the bytes it used, at least one. A sequence cut off by
// the end of the text yields the bits read so far.
char32_t utf8_code_point_at(std::string_view text, std::size_t& i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length and the value's top bits; each
    // following byte adds six bits.
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The mask shrinks as the length grows: C3 A9 has one extra byte, so C3 & 0x1F is 3, and 3 <<
    // 6 | 0x29 gives U+00E9.
    char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
    for (++i; extra > 0 && i < text.size(); --extra, ++i)
        value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
    return value;
}

std::u32string utf8_code_points(std::string_view text) {
    std::u32string out;
    // One slot per byte is enough, as each code point uses at least one byte.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) out.push_back(utf8_code_point_at(text, i));
    return out;
}

// Writes up to four bytes to out, without a terminator, and returns how many. U+20AC becomes E2 82
// AC, returning 3. The value's range is not checked.
std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::string utf8_text_of(std::u32string_view cps) {
    std::string out;
    // One byte per code point is a lower bound, exact for ASCII.
    out.reserve(cps.size());
    for (char32_t cp : cps) append_utf8(out, cp);
    return out;
}

}  // namespace zelk
