/*
 * Parses semantic versions strictly and orders them by precedence. parse_semver works from the
 * right: it cuts off the build metadata, then the pre-release part, and the rest must be exactly
 * three numbers. The build goes first because it may itself contain a '-'. compare_semver relies
 * on the parser having refused leading zeros in numeric identifiers.
 */
#include "updater/semver.hpp"

#include <algorithm>

namespace zelk::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> numeric(std::string_view s) {
    // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the
    // sum below cannot overflow.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + std::uint64_t(c - '0');
    return v;
}

// Dot-separated identifiers, none empty; numeric ones without leading zeros
// when `numeric_rule`.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
        auto dot = s.find('.');
        std::string_view id = s.substr(0, dot);
        // An empty part fails here, which rules out "a..b", a trailing dot and nothing at all
        // after '-' or '+'.
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return std::nullopt;
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        // Build identifiers are only checked, with leading zeros allowed, and then kept as one
        // string.
        if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
        v.build = std::string(text.substr(plus + 1));
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    // Only the first '-' separates: "1.0.0-a-b" has the single identifier "a-b".
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto n = numeric(text.substr(0, dot));
        if (!n) return std::nullopt;
        *parts[i] = *n;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int c = cmp(a.major, b.major)) return c;
    if (int c = cmp(a.minor, b.minor)) return c;
    if (int c = cmp(a.patch, b.patch)) return c;
    // A version without pre-release identifiers follows one with them.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : a.pre.empty() ? 1 : -1;
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        // Without leading zeros a longer number is the larger one, and equal lengths compare
        // correctly as text, so "9" precedes "10" and no size can overflow.
        int c = 0;
        if (xn && yn)
            c = x.size() != y.size() ? cmp(x.size(), y.size()) : x.compare(y);
        else if (xn != yn)
            c = xn ? -1 : 1;  // numeric identifiers precede alphanumeric ones
        else
            c = x.compare(y);
        if (c) return c < 0 ? -1 : 1;
    }
    // When the shared identifiers are equal, the shorter list comes first: "1.0.0-rc" precedes
    // "1.0.0-rc.1".
    return cmp(a.pre.size(), b.pre.size());
}

}  // namespace zelk::updater
