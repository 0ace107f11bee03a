/*
 * Pins the conversions between instants, timestamp texts, civil dates and file times, and the hex
 * form of SHA-256. Tables hold expected texts and values, and the tests add round trips, dates
 * before 1970 and the ends of the 64-bit range. Negative values matter throughout, because C++
 * division rounds toward zero while a timestamp needs the start of its second or day.
 */
#include "agent_inbox/store/hash.hpp"
#include "agent_inbox/store/timefmt.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelk::inbox {
namespace {

// One instant with its two texts; s_form drops the milliseconds by going back to the start of the
// second, also before 1970.
struct TimeCase {
    std::int64_t ms;
    const char* ms_form;
    const char* s_form;
};

// Both ways: the texts written for an instant read back to it (the seconds
// form to the start of its second).
TEST(Timestamps, FormatAndParseBothWays) {
    const TimeCase cases[] = {
        {0, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z", "2000-02-29T00:00:00Z"},
        {-1, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59Z"},
        {-1000, "1969-12-31T23:59:59.000Z", "1969-12-31T23:59:59Z"},
        {-86'400'001, "1969-12-30T23:59:59.999Z", "1969-12-30T23:59:59Z"},
        {1'738'314'307'042, "2025-01-31T09:05:07.042Z", "2025-01-31T09:05:07Z"},
        {1'738'367'999'999, "2025-01-31T23:59:59.999Z", "2025-01-31T23:59:59Z"},
        {4'107'542'400'000, "2100-03-01T00:00:00.000Z", "2100-03-01T00:00:00Z"},  // 2100 is not leap
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z"},
        {-62'167'219'200'000, "0000-01-01T00:00:00.000Z", "0000-01-01T00:00:00Z"},
        {-2'208'988'800'000, "1900-01-01T00:00:00.000Z", "1900-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_timestamp_ms(c.ms), c.ms_form) << c.ms;
        EXPECT_EQ(format_timestamp_s(c.ms), c.s_form) << c.ms;
        EXPECT_EQ(parse_rfc3339_ms(c.ms_form), c.ms) << c.ms_form;
        // A plain remainder would be negative before 1970, hence the second step. For -1 it gives
        // ((-1 + 1000) % 1000) = 999, and -1 - 999 = -1000, the start of 23:59:59.
        const std::int64_t second_start = c.ms - (((c.ms % 1000) + 1000) % 1000);
        EXPECT_EQ(parse_rfc3339_ms(c.s_form), second_start) << c.s_form;
    }
}

TEST(Timestamps, ExtremeInstantsDoNotOverflow) {
    // Floor division must hold at the ends of the range as well.
    const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(format_timestamp_ms(lo).back(), 'Z');
    EXPECT_EQ(format_timestamp_ms(hi).back(), 'Z');
    // The lowest value ends in 808, and counted up from the second below it that is 1000 - 808 =
    // 192 ms. The year is about 292 million away from 1970, so just the tail of the text is
    // compared.
    EXPECT_EQ(format_timestamp_ms(lo).substr(format_timestamp_ms(lo).size() - 5), ".192Z");
    EXPECT_EQ(format_timestamp_ms(hi).substr(format_timestamp_ms(hi).size() - 5), ".807Z");
}

TEST(Timestamps, ParseTable) {
    const std::int64_t base = 1'738'314'307'000;  // 2025-01-31T09:05:07Z
    // An empty ms means the text must be refused.
    struct Case {
        const char* text;
        std::optional<std::int64_t> ms;
    };
    // Fraction digits past the third are cut, not rounded: .123987 gives 123 and .999999999 gives
    // 999. The day is held to 1 to 31 whatever the month, so April 31 becomes May 1, and second 60
    // is taken as the next minute while 61 is refused.
    const Case cases[] = {
        {"2025-01-31T09:05:07Z", base},
        {"2025-01-31T09:05:07.000Z", base},
        {"2025-01-31T09:05:07.5Z", base + 500},
        {"2025-01-31T09:05:07.12Z", base + 120},
        {"2025-01-31T09:05:07.123987Z", base + 123},
        {"2025-01-31T09:05:07.999999999Z", base + 999},
        {"2025-04-31T00:00:00Z", parse_rfc3339_ms("2025-05-01T00:00:00Z")},  // runs on into May
        {"2025-01-31T23:59:60Z", parse_rfc3339_ms("2025-02-01T00:00:00Z")},
        {"2025-01-31 09:05:07Z", std::nullopt},
        {"2025-01-31T09:05:07+00:00", std::nullopt},
        {"2025-01-31T09:05:07z", std::nullopt},
        {"2025-01-31T09:05:07.Z", std::nullopt},
        {"2025-01-31T09:05:07.1x2Z", std::nullopt},
        {"2025-01-31T09:05:07", std::nullopt},
        {"2025-01-31T09:05:07ZZ", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-00-01T00:00:00Z", std::nullopt},
        {"2025-01-32T00:00:00Z", std::nullopt},
        {"2025-01-00T00:00:00Z", std::nullopt},
        {"2025-01-31T24:00:00Z", std::nullopt},
        {"2025-01-31T09:60:00Z", std::nullopt},
        {"2025-01-31T09:05:61Z", std::nullopt},
        {"2025-+1-31T09:05:07Z", parse_rfc3339_ms("2025-01-31T09:05:07Z")},
        {"2025--1-31T09:05:07Z", std::nullopt},
        {"20a5-01-31T09:05:07Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

TEST(Timestamps, CivilDaysRoundTrip) {
    // The range reaches about 2190 years to either side of 1970, and the step of 97 days samples
    // it at changing months and days.
    for (std::int64_t d = -800'000; d <= 800'000; d += 97) {
        const CivilDate c = days_to_civil(d);
        ASSERT_EQ(days_from_civil(c.year, c.month, c.day), d) << d;
    }
    // A round trip would also pass if both functions were off by the same amount, so these fixed
    // dates tie day 0 to the epoch.
    EXPECT_EQ(days_to_civil(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(days_to_civil(-1), (CivilDate{1969, 12, 31}));
    EXPECT_EQ(days_to_civil(11016), (CivilDate{2000, 2, 29}));
}

TEST(Timestamps, FileTimesInNanoseconds) {
    EXPECT_EQ(timespec_to_ns(1, 5), 1'000'000'005);
    // Nanoseconds count forward from the second, also when it is negative: -2 s plus 0.5 s is -1.5
    // s.
    EXPECT_EQ(timespec_to_ns(-2, 500'000'000), -1'500'000'000);
    // Half the range in seconds is far too large once multiplied by 10^9, so the result must stop
    // at the limit instead of wrapping round.
    EXPECT_EQ(timespec_to_ns(std::numeric_limits<std::int64_t>::max() / 2, 0),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(timespec_to_ns(std::numeric_limits<std::int64_t>::min() / 2, 0),
              std::numeric_limits<std::int64_t>::min());
}

TEST(ContentHash, Sha256Hex) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Long input of bytes above 127 is checked for form alone: 32 bytes of digest make 64
    // lowercase digits.
    const std::string h = sha256_hex(std::string(100'000, '\xff'));
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
}

}  // namespace
}  // namespace zelk::inbox
