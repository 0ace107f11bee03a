/*
 * Checks decode_base64_payload against accepted and refused spellings, then at its length cap.
 * Accepted input may have white space around it and a data URL prefix; what remains must be
 * strict, padded Base64. Refusal is an empty optional, which the helper keeps apart from a
 * successful decode to no bytes.
 */
#include "files/base64_payload.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using zelk::decode_base64_payload;
using zelk::kMaxBase64PayloadChars;

std::optional<std::string> decoded(std::string_view text) {
    auto bytes = decode_base64_payload(text);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Payload, ReadsStandardPaddedBase64AndRefusesEveryOtherForm) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;
    };
    // Leftover bits must be zero. "QQ==" is 010000 010000: eight bits make 'A' and the last four
    // are 0000. "QR==" ends in 0001 and is refused, although a lax decoder would also read 'A'.
    // After the first "base64," is cut from the doubled marker, "base64,QUJD" remains, and its
    // comma is outside the alphabet.
    const std::vector<Case> cases = {
        {"three bytes", "QUJD", "ABC"},
        {"one pad", "QUI=", "AB"},
        {"two pads", "QQ==", "A"},
        {"empty text is no bytes", "", ""},
        {"all of the alphabet", "+/+/", "\xFB\xFF\xBF"},
        {"blanks and line breaks around", " \t\r\nQUJD\n\n", "ABC"},
        {"Unicode white space around", "\xC2\xA0\xE3\x80\x80QUJD\xE2\x80\xA8", "ABC"},
        {"a data URL", "data:image/png;base64,QUJD", "ABC"},
        {"a data URL with blanks around", "  data:image/png;base64,QUI=\n", "AB"},
        {"cut at the first marker only", "data:;base64,base64,QUJD", std::nullopt},
        // faults beyond the plain rules
        {"no padding", "QUI", std::nullopt},
        {"no padding, two symbols", "QQ", std::nullopt},
        {"padding short by one", "QQ=", std::nullopt},
        {"padding too long", "QQ===", std::nullopt},
        {"a whole group of padding after", "QUJD====", std::nullopt},
        {"padding inside", "Q=JD", std::nullopt},
        {"leftover bits not zero", "QR==", std::nullopt},
        {"leftover bits not zero, one pad", "QUJ=", std::nullopt},
        {"a blank inside", "QU JD", std::nullopt},
        {"a line break inside", "QUJD\nQUJD", std::nullopt},
        {"the URL-safe alphabet", "-_-_", std::nullopt},
        {"a character outside the alphabet", "QU*D", std::nullopt},
        {"a NUL inside", std::string("QU\0D", 4), std::nullopt},
        {"a data URL without its Base64 marker", "data:text/plain,QUJD", std::nullopt},
        {"the scheme in capitals is not cut", "DATA:image/png;base64,QUJD", std::nullopt},
        {"the marker without the scheme is not cut", "image/png;base64,QUJD", std::nullopt},
        {"non-ASCII letters", "\xC3\xA9\xC3\xA9", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.bytes) << c.name;
}

TEST(Base64Payload, TheLengthCapCountsAfterTrimmingAndTheDataUrlPrefix) {
    // 89,478,488 symbols decode to 67,108,866 bytes: the longest payload.
    auto bytes = decode_base64_payload(" data:image/png;base64," + std::string(kMaxBase64PayloadChars, 'A') + "\n");
    ASSERT_TRUE(bytes.has_value());
    // Four symbols carry three bytes. The division comes first and is exact, because the cap is a
    // whole number of groups.
    EXPECT_EQ(bytes->size(), kMaxBase64PayloadChars / 4 * 3);

    // One group over the cap is refused, whatever surrounds it.
    std::string over(kMaxBase64PayloadChars + 4, 'A');
    // Adding four symbols keeps the groups whole, so length is the sole reason for refusal.
    EXPECT_FALSE(decode_base64_payload(over).has_value());
    EXPECT_FALSE(decode_base64_payload("data:image/png;base64," + over).has_value());
}

}  // namespace
