/*
 * Builds each status payload by joining fixed text in place, which keeps the key order, and passes
 * every string argument through quoted, so quotes and backslashes in it cannot end the JSON string
 * early. No state is kept.
 */
#include "updater/update_status.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>

namespace zelk::updater {

namespace {
// A JSON string; invalid UTF-8 is replaced rather than thrown on.
std::string quoted(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string status_checking() { return R"({"state":"checking"})"; }

std::string status_latest(std::string_view current) {
    return R"({"state":"latest","current":)" + quoted(current) + "}";
}

std::string status_downloading(std::string_view version, std::optional<int> progress) {
    std::string out = R"({"state":"downloading","version":)" + quoted(version);
    if (progress) out += ",\"progress\":" + std::to_string(*progress);
    return out + "}";
}

std::string status_installing(std::string_view version) {
    return R"({"state":"installing","version":)" + quoted(version) + "}";
}

std::string status_error(std::string_view message) {
    return R"({"state":"error","message":)" + quoted(message) + "}";
}

std::string status_idle() { return R"({"state":"idle"})"; }

std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total) {
    if (!total || *total == 0) return std::nullopt;
    // Clamping to the total keeps the result within 0 to 100, and 128 bits keep r * 100 from
    // overflowing. Division rounds down: 199 of 200 bytes gives 99.
    unsigned __int128 r = std::min(received, *total);
    return static_cast<int>(r * 100 / *total);
}

}  // namespace zelk::updater
