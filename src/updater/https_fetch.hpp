// The updater's web client: HTTPS GET with libcurl, nothing else. A
// redirect is followed only to https on the same host and port; the body
// is capped and kept in memory.
#pragma once

#include "updater/update_failure.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::updater {

struct HttpsUrl {
    std::string text;  // as given
    std::string host;  // lower case
    int port = 443;
};

// None unless `text` is an absolute URL that libcurl parses. `https` tells
// whether its scheme is https.
struct ParsedUrl {
    HttpsUrl url;
    bool https = false;
};
std::optional<ParsedUrl> parse_url(std::string_view text);

struct FetchRequest {
    HttpsUrl url;
    std::string accept;                  // the Accept header
    std::optional<std::string> ca_file;  // trusted CAs; the system's when none
    std::chrono::milliseconds timeout{20000};
    std::uint64_t cap = 0;               // the most bytes the body may have
    // Called as the body arrives: bytes so far, and the size the answer
    // announced (none when it announced none).
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_body;
};

// The body of a success (2xx) answer; failures are Web (network, TLS,
// timeouts, a non-success status, redirects elsewhere, a body over the cap)
// or DecodeBody.
UpdateResult<std::vector<std::uint8_t>> https_get(const FetchRequest& request);

}  // namespace zelk::updater
