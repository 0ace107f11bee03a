// The payloads of the "update-status" event: compact JSON, keys in a fixed
// order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelk::updater {

inline constexpr const char* kStatusEvent = "update-status";

std::string status_checking();
std::string status_latest(std::string_view current);
// Without progress before the first measured percent.
std::string status_downloading(std::string_view version, std::optional<int> progress);
std::string status_installing(std::string_view version);
std::string status_error(std::string_view message);
std::string status_idle();

// The whole percent of a download, or none when its size is unknown.
std::optional<int> download_percent(std::uint64_t received, std::optional<std::uint64_t> total);

}  // namespace zelk::updater
