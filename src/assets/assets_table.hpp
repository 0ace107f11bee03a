// The table of embedded web UI files that the build generates from dist/.
#pragma once

#include <cstddef>
#include <span>

namespace zelk::assets {

struct AssetEntry {
    const char* path;            // request path, e.g. "/js/app.js"
    const char* mime;            // by file extension
    const unsigned char* data;   // Brotli-compressed body
    std::size_t size;            // compressed size
    std::size_t raw_size;        // decompressed size
    std::size_t body_id;         // identical bodies share one id
};

std::span<const AssetEntry> asset_table();

}  // namespace zelk::assets
