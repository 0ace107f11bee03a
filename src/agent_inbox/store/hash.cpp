#include "agent_inbox/store/hash.hpp"

#include "agent_inbox/store/private_fs.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>

namespace zelk::inbox {

// OpenSSL's digest uses the processor's SHA instructions where it has them:
// a 31 MiB drop is hashed in a fraction of the time of libsodium's portable
// code, which stays as the answer when the digest cannot be made (it can
// only fail to allocate).
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_lower(std::span<const unsigned char>(digest));
}

}  // namespace zelk::inbox
