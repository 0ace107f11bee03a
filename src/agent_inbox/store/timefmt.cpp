/*
 * Converts between signed milliseconds since 1970 and UTC text, by way of a day count and a civil
 * date. Formatting splits the instant with division rounded toward negative infinity, so instants
 * before 1970 still give a time of day from 00:00:00 up. Parsing checks the punctuation at fixed
 * positions, reads the fields, and goes back through the inverse day formula. The functions share
 * no state.
 */
#include "agent_inbox/store/timefmt.hpp"

#include <chrono>
#include <cstdio>
#include <limits>

namespace zelk::inbox {

namespace {

// Division rounded toward negative infinity (C++ rounds toward zero).
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ truncates toward zero, so an inexact quotient of mixed signs is one too high: -1 / 1000
    // gives 0 and becomes -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The remainder of floor_div, taken from `%` itself: a - floor_div(a, b) * b
// overflows for the lowest instants.
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    std::int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

struct Split {
    CivilDate date;
    unsigned hour, minute, second, millis;
};

// The instant -1 gives secs -1 and millis 999, then day -1 and second 86399 of that day:
// 1969-12-31T23:59:59.999.
Split split_ms(std::int64_t ms) {
    const std::int64_t secs = floor_div(ms, 1000);
    const auto millis = static_cast<unsigned>(floor_mod(ms, 1000));
    const std::int64_t days = floor_div(secs, 86400);
    const auto sod = static_cast<unsigned>(floor_mod(secs, 86400));
    return {days_to_civil(days), sod / 3600, (sod / 60) % 60, sod % 60, millis};
}

std::string year_text(std::int64_t year) {
    char buf[32];
    // A year past 9999 gets a fifth digit, and parse_rfc3339_ms then refuses the text because it
    // expects the first dash at index 4.
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
    return buf;
}

// A signed decimal field: optional sign, then at least one digit.
std::optional<std::int64_t> read_field(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        // There is no overflow check here; the callers pass at most four characters.
        v = v * 10 + (c - '0');
    }
    return neg ? -v : v;
}

}  // namespace

CivilDate days_to_civil(std::int64_t days) {
    // Moves day zero to 0000-03-01, so that a leap day ends its year and each 400-year era has
    // 146097 days. Day 0 becomes 719468: era 4, day 135080 of it, year 369 of the era, day 306 of
    // the March-based year, which is 1970-01-01.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    if (month <= 2) ++year;
    return {year, month, day};
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
    const std::int64_t y = month <= 2 ? year - 1 : year;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mi = month > 2 ? month - 3 : month + 9;
    // Day of the March-based year; a day past the month's end carries on into the next month.
    const std::int64_t doy = (153 * mi + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string format_timestamp_ms(std::int64_t ms) {
    const Split t = split_ms(ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02u:%02u:%02u.%03uZ", t.date.month, t.date.day, t.hour,
                  t.minute, t.second, t.millis);
    return year_text(t.date.year) + buf;
}

std::string format_timestamp_s(std::int64_t ms) {
    const Split t = split_ms(ms);
    char buf[64];
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02u:%02u:%02uZ", t.date.month, t.date.day, t.hour,
                  t.minute, t.second);
    return year_text(t.date.year) + buf;
}

std::optional<std::int64_t> parse_rfc3339_ms(std::string_view s) {
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    auto year = read_field(s.substr(0, 4));
    auto month = read_field(s.substr(5, 2));
    auto day = read_field(s.substr(8, 2));
    auto hour = read_field(s.substr(11, 2));
    auto minute = read_field(s.substr(14, 2));
    auto second = read_field(s.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

    std::string_view rest = s.substr(19);
    std::int64_t millis = 0;
    if (rest != "Z") {
        if (rest.size() < 3 || rest[0] != '.' || rest.back() != 'Z') return std::nullopt;
        std::string_view digits = rest.substr(1, rest.size() - 2);
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        // Digits after the third are checked but dropped: ".5Z" gives 500 and ".0429Z" gives 42.
        const std::int64_t scale[3] = {100, 10, 1};
        for (std::size_t i = 0; i < 3 && i < digits.size(); ++i) millis += (digits[i] - '0') * scale[i];
    }
    // read_field accepts signs, so negative fields are refused here. Second 60 passes and lands on
    // the next minute; 2025-02-30 passes and counts as 2025-03-02.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour < 0 || *hour > 23 || *minute < 0 ||
        *minute > 59 || *second < 0 || *second > 60)
        return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    return ((days * 86400) + *hour * 3600 + *minute * 60 + *second) * 1000 + millis;
}

std::int64_t now_millis() {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t timespec_to_ns(std::int64_t sec, std::int64_t nsec) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kBillion = 1'000'000'000;
    if (sec > (kMax - nsec) / kBillion) return kMax;
    // Saturates up to a second before the true limit, so the product below cannot overflow.
    if (sec < kMin / kBillion + 1) return kMin;
    return sec * kBillion + nsec;
}

}  // namespace zelk::inbox
