/*
 * Serves embedded web files by request path, decompressing a body when it is asked for. A cache of
 * weak pointers lets requests share a body while some caller still holds it.
 */
#include "assets/assets.hpp"

#include "assets/assets_table.hpp"

#include <brotli/decode.h>

#include <map>
#include <mutex>

namespace zelk::assets {

namespace {

std::shared_ptr<const std::string> decode(const AssetEntry& e) {
    auto out = std::make_shared<std::string>(e.raw_size, '\0');
    size_t size = e.raw_size;
    auto result = BrotliDecoderDecompress(e.size, e.data, &size,
                                          reinterpret_cast<std::uint8_t*>(out->data()));
    // A body that decodes to another length than the table states is refused.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != e.raw_size) return nullptr;
    return out;
}

}  // namespace

std::optional<Asset> find_asset(std::string_view path) {
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& e : asset_table()) {
        if (!e.data || path != e.path) continue;
        static std::mutex mutex;
        static std::map<std::size_t, std::weak_ptr<const std::string>> cache;
        // Held through the decode, so simultaneous requests for one body decompress it once.
        // Entries with the same body_id share a slot.
        std::lock_guard lock(mutex);
        auto& slot = cache[e.body_id];
        auto body = slot.lock();
        if (!body) slot = body = decode(e);
        // The slot stays empty after a failed decode, so a later request tries again.
        if (!body) return std::nullopt;
        return Asset{e.mime, body};
    }
    return std::nullopt;
}

std::vector<std::string> asset_paths() {
    std::vector<std::string> out;
    for (const auto& e : asset_table())
        if (e.data) out.emplace_back(e.path);
    return out;
}

}  // namespace zelk::assets
