// Minisign signatures as the updater checks them: the public key file and
// the signature file (each carried as Base64 of the whole file), the
// prehashed Ed25519 signature over the data (BLAKE2b-512, algorithm "ED"),
// the key id, and the global signature over the signature and the trusted
// comment. The trusted comment must name exactly one version, "version:<v>".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelk::updater {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// None unless `file_base64` is the Base64 of a minisign public key file (or
// of its bare key line).
std::optional<PublicKey> parse_public_key(std::string_view file_base64);

enum class SignatureCheck {
    Good,
    Malformed,     // not a signature file, or not the "ED" algorithm
    OtherKey,      // made with another key
    Forged,        // a signature does not verify
    NoVersion,     // the trusted comment names no version, or more than one
    OtherVersion,  // it names another version
};

SignatureCheck verify_signature(const PublicKey& key, std::string_view signature_base64,
                                std::span<const std::uint8_t> data, std::string_view version);

// The version named by a trusted comment: the value of its one
// "version:" token among the tokens separated by white space.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Decodes standard Base64 (padding required); none when it is not.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace zelk::updater
