// The embedded web UI: request path -> decompressed body and MIME type.
// Bodies are decompressed on first request and kept.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::assets {

struct Asset {
    std::string mime;
    std::shared_ptr<const std::string> body;
};

// The asset at `path` (query and fragment ignored; "/" means "/index.html"),
// or none when the path is not in the table or its body does not decode.
std::optional<Asset> find_asset(std::string_view path);

// Every request path, for tests and diagnostics.
std::vector<std::string> asset_paths();

}  // namespace zelk::assets
