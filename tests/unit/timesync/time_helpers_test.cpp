/*
 * Checks the file-time helpers, where a file time counts 100 ns ticks from 1601-01-01 UTC, as the
 * 10'000 ticks per millisecond in the cases show. Values are converted to and from a calendar
 * record, parsed from ISO text, printed and shifted in the host zone, and measured against the
 * current time. ScopedTimeZone pins the zone wherever a result depends on it. Rejected input comes
 * back as 0, an empty string or false, depending on the helper.
 */
#include "timesync/time_helpers.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace norvane {
namespace {

using ScopedTimeZone = fennocap::test::ScopedTimeZone;

// Fills every field except dayOfWeek, which the cases compare only on the way back from
// ToSystemTime.
SystemTime Calendar(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0,
                    std::uint16_t minute = 0, std::uint16_t second = 0, std::uint16_t milliseconds = 0) {
    SystemTime time;
    time.year = year;
    time.month = month;
    time.day = day;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    time.milliseconds = milliseconds;
    return time;
}

// 1970-01-01 00:00 UTC as a file time.
constexpr std::uint64_t kUnixEpoch = 116'444'736'000'000'000ull;

TEST(FileTime, CalendarConversionsAgreeWithKnownInstants) {
    struct Case {
        SystemTime calendar;
        std::uint64_t fileTime;
        std::uint16_t dayOfWeek;
        const char* why;
    };
    // Day of week counts from Sunday as 0: the Monday epoch is 1, Tuesday 2, Thursday 4. The later
    // instants are Unix seconds times 1000 plus milliseconds, times 10'000 ticks; for example,
    // 2000-02-29 12:00:00.500 is 951'825'600 s and 500 ms after 1970.
    const Case cases[] = {
        {Calendar(1601, 1, 1), 0, 1, "the epoch itself, a Monday"},
        {Calendar(1970, 1, 1), kUnixEpoch, 4, "the Unix epoch, a Thursday"},
        {Calendar(2000, 2, 29, 12, 0, 0, 500), kUnixEpoch + (951'825'600ull * 1000 + 500) * 10'000, 2,
         "a leap day of a century leap year"},
        {Calendar(2026, 12, 31, 23, 59, 59, 999), kUnixEpoch + (1'798'761'599ull * 1000 + 999) * 10'000, 4,
         "last millisecond of a year"},
    };
    // Each case must survive the round trip, so ToSystemTime has to rebuild every field,
    // milliseconds included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ToFileTime(c.calendar), c.fileTime);
        SystemTime back;
        ASSERT_TRUE(ToSystemTime(c.fileTime, back));
        EXPECT_EQ(back.year, c.calendar.year);
        EXPECT_EQ(back.month, c.calendar.month);
        EXPECT_EQ(back.day, c.calendar.day);
        EXPECT_EQ(back.hour, c.calendar.hour);
        EXPECT_EQ(back.minute, c.calendar.minute);
        EXPECT_EQ(back.second, c.calendar.second);
        EXPECT_EQ(back.milliseconds, c.calendar.milliseconds);
        EXPECT_EQ(back.dayOfWeek, c.dayOfWeek);
    }
}

TEST(FileTime, ImpossibleCalendarRecordsAndRangesFail) {
    struct Case {
        SystemTime calendar;
        const char* why;
    };
    // 0 is the failure result, the same value the epoch itself converts to above, so 1601-01-01
    // 00:00 cannot be told from a rejected record by the result alone. The leap rule is the
    // Gregorian one: 2000 is a leap year, 1900 is not.
    const Case cases[] = {
        {Calendar(1600, 12, 31), "before the epoch"},
        {Calendar(30828, 1, 1), "past the last representable year"},
        {Calendar(2026, 13, 1), "month 13"},
        {Calendar(2026, 0, 1), "month 0"},
        {Calendar(2026, 2, 29), "29 February of a common year"},
        {Calendar(1900, 2, 29), "a century that is not a leap year"},
        {Calendar(2026, 4, 31), "31 April"},
        {Calendar(2026, 1, 1, 24), "hour 24"},
        {Calendar(2026, 1, 1, 0, 60), "minute 60"},
        {Calendar(2026, 1, 1, 0, 0, 60), "second 60"},
        {Calendar(2026, 1, 1, 0, 0, 0, 1000), "a thousand milliseconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ToFileTime(c.calendar), 0u);
    }
    SystemTime ignored;
    // A value with the top bit set is refused, while the largest value below it still converts.
    EXPECT_FALSE(ToSystemTime(0x8000'0000'0000'0000ull, ignored));
    EXPECT_TRUE(ToSystemTime(0x7FFF'FFFF'FFFF'FFFFull, ignored));
}

TEST(FileTime, ParseIsoTime) {
    const std::uint64_t base = ToFileTime(Calendar(2026, 12, 12, 16, 30, 5));
    struct Case {
        const char* text;
        std::uint64_t expected;
        const char* why;
    };
    // Seven fields carry milliseconds and six mean none. Whatever follows the seconds, a zone
    // letter or an offset, is ignored, so the text always reads as UTC. The fraction is scaled by
    // its digit count, e.g. .5 is 500 ms and .25 is 250 ms, and only its first three digits count.
    const Case cases[] = {
        {"2026-12-12T16:30:05.123", base + 123 * 10'000, "all seven fields"},
        {"2026-12-12T16:30:05", base, "six fields: milliseconds 0"},
        {"2026-12-12T16:30:05Z", base, "zone designator after six fields is ignored, read as UTC"},
        {"2026-12-12T16:30:05.123+02:00", base + 123 * 10'000, "an offset is not applied"},
        {"2026-12-12T16:30:05.5", base + 500 * 10'000, "one fraction digit is tenths"},
        {"2026-12-12T16:30:05.25", base + 250 * 10'000, "two fraction digits are hundredths"},
        {"2026-12-12T16:30:05.123456", base + 123 * 10'000, "digits past milliseconds are ignored"},
        {"2026-12-12T16:30:05.", base, "a dot without digits"},
        {"2026-12-12T16:30:05.-5", base, "a signed fraction is no fraction"},
        {"2026-12-12T16:30", 0, "five fields"},
        {"", 0, "empty"},
        {"2026-12-12 16:30:05", 0, "blank instead of T"},
        {"2026-13-12T16:30:05", 0, "month 13"},
        {"2026-02-30T00:00:00", 0, "30 February"},
        {"2026-12-12T24:00:00", 0, "hour 24"},
        {"garbage", 0, "no fields at all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(ParseIsoTime(c.text), c.expected) << c.text;
    }
}

// The output form is yyyy/mm/dd hh:mm:ss.mmm in the zone ScopedTimeZone sets.
TEST(FileTime, FormatLocalTimeUsesTheHostZone) {
    const std::uint64_t instant = ToFileTime(Calendar(2026, 1, 2, 3, 4, 5, 6));
    {
        ScopedTimeZone zone("UTC0");
        EXPECT_EQ(FormatLocalTime(instant), "2026/01/02 03:04:05.006");
        EXPECT_EQ(FormatLocalTime(ToFileTime(Calendar(1601, 1, 1, 0, 0, 0, 1))), "1601/01/01 00:00:00.001");
    }
    {
        // One hour east of Greenwich, in POSIX notation.
        ScopedTimeZone zone("CET-1");
        // POSIX offsets count west as positive, so CET-1 is one hour ahead and 03:04 UTC prints as
        // 04:04.
        EXPECT_EQ(FormatLocalTime(instant), "2026/01/02 04:04:05.006");
    }
    {
        ScopedTimeZone zone("EST5");
        // EST5 moves 03:04 on 2 January back five hours, to 22:04 on 1 January.
        EXPECT_EQ(FormatLocalTime(instant), "2026/01/01 22:04:05.006");
        // Five hours west of the epoch falls before 1601.
        EXPECT_EQ(FormatLocalTime(1), "");
    }
    // 0 and a top-bit value print as empty even with no zone pinned.
    EXPECT_EQ(FormatLocalTime(0), "");
    EXPECT_EQ(FormatLocalTime(0x8000'0000'0000'0000ull), "");
}

TEST(FileTime, LocalToUtcInvertsTheHostZone) {
    // The rule moves to summer time on the last Sunday of March and back on the last Sunday of
    // October at 03:00. So 13:00 local in January and 14:00 local in July are both 12:00 UTC, and
    // the milliseconds pass through unchanged.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::uint64_t winterUtc = ToFileTime(Calendar(2026, 1, 15, 12, 0, 0, 250));
    const std::uint64_t summerUtc = ToFileTime(Calendar(2026, 7, 15, 12, 0, 0, 250));
    EXPECT_EQ(LocalToUtc(ToFileTime(Calendar(2026, 1, 15, 13, 0, 0, 250))), winterUtc);
    EXPECT_EQ(LocalToUtc(ToFileTime(Calendar(2026, 7, 15, 14, 0, 0, 250))), summerUtc);
    SystemTime local;
    ASSERT_TRUE(UtcToLocalSystemTime(summerUtc, local));
    EXPECT_EQ(local.hour, 14);
    EXPECT_EQ(local.milliseconds, 250);
    // 0 and a top-bit value give 0, the same failure result ToFileTime uses.
    EXPECT_EQ(LocalToUtc(0), 0u);
    EXPECT_EQ(LocalToUtc(0x8000'0000'0000'0000ull), 0u);
}

TEST(FileTime, CurrentTimeAndElapsed) {
    const std::uint64_t now = GetCurrentFileTime();
    EXPECT_GT(now, ToFileTime(Calendar(2020, 1, 1)));
    // 10'000 ticks make one millisecond, so a remainder of 0 means no sub-millisecond part.
    EXPECT_EQ(now % 10'000, 0u) << "read to the millisecond";

    // Elapsed clamps at both ends: a mark in the future reads 0 rather than a huge unsigned
    // difference.
    EXPECT_EQ(ElapsedMilliseconds(now + 3'600 * kFileTimeTicksPerSecond), 0u) << "a mark in the future";
    const std::uint32_t minute = ElapsedMilliseconds(now - 60 * kFileTimeTicksPerSecond);
    EXPECT_GE(minute, 60'000u);
    EXPECT_LT(minute, 120'000u);
    // Sixty days do not fit 32 bits of milliseconds; they must not wrap to a
    // short interval.
    EXPECT_EQ(ElapsedMilliseconds(now - 60ull * 86'400 * kFileTimeTicksPerSecond), 0xFFFF'FFFFu);
    // Mark 0 lies centuries back, so it reads as the saturated maximum as well, the same value a
    // Reset stopwatch reports.
    EXPECT_EQ(ElapsedMilliseconds(0), 0xFFFF'FFFFu);
}

}  // namespace
}  // namespace norvane
