/*
 * Hashes a byte string with libsodium's one-shot SHA-256 and answers the 32-byte digest as hex;
 * embedded zero bytes count, since the length is passed.
 */
#include "agent_inbox/hash.hpp"

#include "agent_inbox/private_fs.hpp"

#include <sodium.h>

#include <array>

namespace zelk::inbox {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return hex_lower(std::span<const unsigned char>(digest));
}

}  // namespace zelk::inbox
