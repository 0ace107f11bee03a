/*
 * Decodes minisign key and signature files and decides whether data was signed by a given key for
 * a given version. The files arrive as Base64 of their whole text, so that text is decoded first,
 * cut into lines, and the key and signature lines are decoded a second time. verify_signature goes
 * from shape to key id, then to the signature over the data's hash, the signature over the
 * comment, and last the version. The comment is searched for a version only after its own
 * signature has verified.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace zelk::updater {

namespace {

constexpr std::size_t kSignatureFileCap = 4096;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // The static runs sodium_init once; its result 1, already initialised, counts as ready too.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The file's lines, with a final line end optional and CR before LF dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded file must outlive them.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    if (!sodium_ready()) return std::nullopt;
    // Four characters give at most three bytes; the extra three cover a length that is no multiple
    // of four.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at a foreign character and still reports success, so
    // the comparison with the end is what rejects trailing text, even a line feed.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<PublicKey> parse_public_key(std::string_view file_base64) {
    auto file = decode_base64(file_base64);
    if (!file) return std::nullopt;
    auto lines = lines_of(*file);
    std::string_view key_line;
    // The prefix is compared without its final space, so an empty comment whose space was trimmed
    // still passes.
    if (lines.size() == 2 && lines[0].starts_with(kUntrusted.substr(0, kUntrusted.size() - 1)))
        key_line = lines[1];
    else if (lines.size() == 1)
        key_line = lines[0];
    else
        return std::nullopt;
    auto raw = decode_base64(key_line);
    // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key.
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

std::optional<std::string> signed_version(std::string_view comment) {
    std::optional<std::string> found;
    std::size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
        std::string_view token = comment.substr(start, i - start);
        if (!token.starts_with("version:")) continue;
        if (found) return std::nullopt;  // two versions name none
        found = std::string(token.substr(8));
    }
    // A bare "version:" names no version.
    if (found && found->empty()) return std::nullopt;
    return found;
}

SignatureCheck verify_signature(const PublicKey& key, std::string_view signature_base64,
                                std::span<const std::uint8_t> data, std::string_view version) {
    // The length is bounded before decoding; a file of 4096 bytes takes 5464 characters, well
    // under the 8192 allowed.
    if (!sodium_ready() || signature_base64.size() > kSignatureFileCap * 2) return SignatureCheck::Malformed;
    auto file = decode_base64(signature_base64);
    if (!file || file->size() > kSignatureFileCap) return SignatureCheck::Malformed;
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return SignatureCheck::Malformed;
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are the algorithm (2), the key id (8) and the Ed25519 signature (64).
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return SignatureCheck::Malformed;
    if (sig->compare(0, 2, "ED") != 0) return SignatureCheck::Malformed;
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return SignatureCheck::OtherKey;

    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(bytes(*sig) + 10, digest, sizeof digest, key.key.data()) != 0)
        return SignatureCheck::Forged;

    std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed by the comment without its
    // prefix, which ties this comment to this signature.
    std::string signed_part = sig->substr(10, 64);
    signed_part.append(comment);
    if (crypto_sign_verify_detached(bytes(*global), bytes(signed_part), signed_part.size(), key.key.data()) != 0)
        return SignatureCheck::Forged;

    auto named = signed_version(comment);
    if (!named) return SignatureCheck::NoVersion;
    // Compared as text, so "1.2.0+a" does not match "1.2.0".
    if (*named != version) return SignatureCheck::OtherVersion;
    return SignatureCheck::Good;
}

}  // namespace zelk::updater
