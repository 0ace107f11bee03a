// The embedded web UI: request path -> decompressed body and MIME type.
// A body is decompressed on request and shared while anything holds it;
// once the last holder lets go it is freed and a later request decodes it
// again, so the page's files do not stay decoded in the main process for
// the whole run.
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
