// The content hash: known SHA-256 values, and agreement with libsodium's
// digest over lengths around the block size and a large body.
#include "agent_inbox/store/hash.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <string>

namespace zelk::inbox {
namespace {

// Second opinion for the comparison test: libsodium's digest as lower-case hex, the form
// sha256_hex returns.
std::string sodium_hex(const std::string& bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out;
    // Two digits and the closing NUL; %02x keeps a leading zero, so 0x0a gives "0a".
    char two[3];
    for (unsigned char c : d) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

TEST(Sha256Hex, KnownValues) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes leave no room in the first 64-byte block for the 9 bytes of padding SHA-256
    // needs at least, so a second block is hashed.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Hex, AgreesWithLibsodium) {
    std::string text;
    for (std::size_t n = 0; n <= 200; ++n) {
        EXPECT_EQ(sha256_hex(text), sodium_hex(text)) << n << " bytes";
        // Grown after the comparison, so n is the length just checked; 0 to 200 crosses the block
        // edges at 64, 128 and 192 bytes.
        text.push_back(static_cast<char>(n * 37 + 11));
    }
    std::string big(1u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_EQ(sha256_hex(big), sodium_hex(big));
}

}  // namespace
}  // namespace zelk::inbox
