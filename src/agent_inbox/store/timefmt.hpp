// Points in time as the store writes them: UTC text in a milliseconds form
// (2025-01-31T09:05:07.042Z) and a seconds form (2025-01-31T09:05:07Z),
// from and to signed milliseconds since 1970.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::inbox {

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
    friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Proleptic Gregorian date of a day count since 1970-01-01.
CivilDate days_to_civil(std::int64_t days);
// The inverse: days since 1970-01-01 of a date (day may run past the month).
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

std::string format_timestamp_ms(std::int64_t ms);
// The same instant to the second; the milliseconds are dropped, never rounded.
std::string format_timestamp_s(std::int64_t ms);

// Either form (and any number of fraction digits) back to milliseconds.
std::optional<std::int64_t> parse_rfc3339_ms(std::string_view text);

// The system clock in milliseconds since 1970; 0 before 1970.
std::int64_t now_millis();

// A file time as signed nanoseconds since 1970, saturated rather than
// overflowing for times far outside the years a file can carry.
std::int64_t timespec_to_ns(std::int64_t sec, std::int64_t nsec);

}  // namespace zelk::inbox
