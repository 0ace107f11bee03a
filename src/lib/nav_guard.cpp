#include "lib/nav_guard.hpp"

#include <cctype>
#include <string>

namespace zelk {

namespace {

// The scheme as a URL parser reads it: a letter, then letters, digits, "+",
// "-" or "."; folded to lower case. Empty when the URL has none.
std::string scheme_of(std::string_view url, std::size_t& after) {
    std::size_t start = 0;
    while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
    std::string scheme;
    std::size_t i = start;
    if (i >= url.size() || !std::isalpha(static_cast<unsigned char>(url[i]))) return {};
    while (i < url.size()) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (c == ':') {
            after = i + 1;
            return scheme;
        }
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(c));
        ++i;
    }
    return {};
}

}  // namespace

bool allow_navigation(std::string_view url) {
    std::size_t rest = 0;
    std::string scheme = scheme_of(url, rest);
    if (scheme.empty()) return false;
    if (scheme != "zelk") return false;  // http, https, file, data, about, ...

    // The authority: after "//", up to the first "/", "?", "#" (or "\").
    std::string_view tail = url.substr(rest);
    if (tail.substr(0, 2) != "//") return false;
    tail.remove_prefix(2);
    std::size_t end = tail.find_first_of("/?#\\");
    std::string_view authority = tail.substr(0, end);
    // User information is not part of the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (auto colon = host.find(':'); colon != std::string_view::npos) {
        std::string_view port = host.substr(colon + 1);
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        host = host.substr(0, colon);
    }
    // Under a non-special scheme the host is kept as written: no case folding.
    return host == "localhost";
}

}  // namespace zelk
