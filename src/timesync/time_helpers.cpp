/*
 * Converts between calendar records and 64-bit file times counted from 1601-01-01 UTC, and between
 * UTC and the host's local time. Day counts come from the DaysFromCivil and CivilFromDays pair,
 * shifted by kDaysFrom1601To1970. Zone rules come from mktime and localtime_r, so local
 * conversions follow the host's current zone. Failure is reported as 0 or false, and years are
 * kept from 1601 to 30827 so that they fit the 16-bit fields.
 */
#include "timesync/time_helpers.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <limits>

namespace norvane {
namespace {

// Days from 1601-01-01 to 1970-01-01, and the same span in seconds.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;
constexpr std::int64_t kSecondsFrom1601To1970 = kDaysFrom1601To1970 * 86'400;
constexpr std::uint64_t kTicksPerDay = 86'400ull * kFileTimeTicksPerSecond;

bool IsLeapYear(unsigned year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12 because it indexes kDays; IsValid ensures this by testing the month first.
unsigned DaysInMonth(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Proleptic Gregorian day count relative to 1970-01-01 (the civil-days
// algorithm of Howard Hinnant's date library notes).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so January and February belong to the previous year and a
    // leap day falls at its end; 1970-01-01 yields 0.
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146'097 + static_cast<std::int64_t>(dayOfEra) - 719'468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Inverse of DaysFromCivil: 0 gives 1970-01-01, with shiftedMonth 10 mapping back to January
    // and the year moved forward again.
    days += 719'468;
    const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146'097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

bool IsValid(const SystemTime& time) {
    // The month test comes before DaysInMonth in the chain, so an invalid month never indexes the
    // table.
    return time.year >= 1601 && time.year <= 30827 && time.month >= 1 && time.month <= 12 && time.day >= 1 &&
           time.day <= DaysInMonth(time.year, time.month) && time.hour < 24 && time.minute < 60 && time.second < 60 &&
           time.milliseconds < 1000;
}

}  // namespace

std::uint64_t GetCurrentFileTime() {
    timespec now{};
    // A failed clock read or a time before 1601 yields 0.
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return 0;
    }
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + kSecondsFrom1601To1970;
    if (seconds <= 0) {
        return 0;
    }
    // The system clock is read to the millisecond, like the calendar record.
    const std::uint64_t milliseconds = static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
    return static_cast<std::uint64_t>(seconds) * kFileTimeTicksPerSecond + milliseconds * kFileTimeTicksPerMillisecond;
}

std::uint64_t ToFileTime(const SystemTime& time) {
    if (!IsValid(time)) {
        return 0;
    }
    // The day count from 1970 is moved to 1601 before being scaled to seconds and ticks.
    const std::int64_t days = DaysFromCivil(time.year, time.month, time.day) + kDaysFrom1601To1970;
    const std::uint64_t seconds =
        static_cast<std::uint64_t>(days) * 86'400 + time.hour * 3'600u + time.minute * 60u + time.second;
    return seconds * kFileTimeTicksPerSecond + time.milliseconds * kFileTimeTicksPerMillisecond;
}

bool ToSystemTime(std::uint64_t fileTime, SystemTime& time) {
    // The top bit must be clear so the day count fits a signed 64-bit value.
    if (fileTime >> 63 != 0) {
        return false;
    }
    const std::int64_t days = static_cast<std::int64_t>(fileTime / kTicksPerDay);
    const std::uint64_t ticksOfDay = fileTime % kTicksPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
    const std::uint64_t millisecondsOfDay = ticksOfDay / kFileTimeTicksPerMillisecond;
    time.year = static_cast<std::uint16_t>(year);
    time.month = static_cast<std::uint16_t>(month);
    time.day = static_cast<std::uint16_t>(day);
    // 1601-01-01 was a Monday.
    time.dayOfWeek = static_cast<std::uint16_t>((days + 1) % 7);
    time.hour = static_cast<std::uint16_t>(millisecondsOfDay / 3'600'000);
    time.minute = static_cast<std::uint16_t>(millisecondsOfDay / 60'000 % 60);
    time.second = static_cast<std::uint16_t>(millisecondsOfDay / 1'000 % 60);
    time.milliseconds = static_cast<std::uint16_t>(millisecondsOfDay % 1'000);
    return true;
}

std::uint64_t LocalToUtc(std::uint64_t localFileTime) {
    SystemTime local;
    // The local time is rebuilt as struct tm fields for mktime, which reads them in the host's
    // zone.
    if (localFileTime == 0 || !ToSystemTime(localFileTime, local)) {
        return 0;
    }
    std::tm fields{};
    fields.tm_year = local.year - 1900;
    fields.tm_mon = local.month - 1;
    fields.tm_mday = local.day;
    fields.tm_hour = local.hour;
    fields.tm_min = local.minute;
    fields.tm_sec = local.second;
    // -1 lets mktime decide from the host's rules whether daylight saving applies at that moment.
    fields.tm_isdst = -1;
    errno = 0;
    const std::time_t utcSeconds = std::mktime(&fields);
    // -1 is also the result for one second before 1970, so only -1 with errno set counts as
    // failure.
    if (utcSeconds == static_cast<std::time_t>(-1) && errno != 0) {
        return 0;
    }
    const std::int64_t since1601 = static_cast<std::int64_t>(utcSeconds) + kSecondsFrom1601To1970;
    if (since1601 < 0) {
        return 0;
    }
    // Ticks below one second are carried over from the input, since struct tm holds whole seconds.
    const std::uint64_t subSecond = localFileTime % kFileTimeTicksPerSecond;
    const std::uint64_t utc = static_cast<std::uint64_t>(since1601) * kFileTimeTicksPerSecond + subSecond;
    return utc >> 63 != 0 ? 0 : utc;
}

bool UtcToLocalSystemTime(std::uint64_t utcFileTime, SystemTime& localTime) {
    if (utcFileTime >> 63 != 0) {
        return false;
    }
    const std::time_t utcSeconds = static_cast<std::time_t>(
        static_cast<std::int64_t>(utcFileTime / kFileTimeTicksPerSecond) - kSecondsFrom1601To1970);
    std::tm fields{};
    // localtime_r applies the host's zone and daylight rules to the UTC seconds; on failure,
    // localTime is left unchanged.
    if (localtime_r(&utcSeconds, &fields) == nullptr) {
        return false;
    }
    const long year = static_cast<long>(fields.tm_year) + 1900;
    // Same year bounds as IsValid, so the year fits its 16-bit field.
    if (year < 1601 || year > 30827) {
        return false;
    }
    localTime.year = static_cast<std::uint16_t>(year);
    localTime.month = static_cast<std::uint16_t>(fields.tm_mon + 1);
    localTime.dayOfWeek = static_cast<std::uint16_t>(fields.tm_wday);
    localTime.day = static_cast<std::uint16_t>(fields.tm_mday);
    localTime.hour = static_cast<std::uint16_t>(fields.tm_hour);
    localTime.minute = static_cast<std::uint16_t>(fields.tm_min);
    // A leap second shown as :60 is folded into the minute it belongs to.
    localTime.second = static_cast<std::uint16_t>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    localTime.milliseconds = static_cast<std::uint16_t>(utcFileTime / kFileTimeTicksPerMillisecond % 1'000);
    return true;
}

std::uint32_t ElapsedMilliseconds(std::uint64_t mark) {
    const std::uint64_t now = GetCurrentFileTime();
    // A mark at or after the current time, as after the clock was set back, gives 0.
    if (now <= mark) {
        return 0;
    }
    const std::uint64_t elapsed = (now - mark) / kFileTimeTicksPerMillisecond;
    // An interval past 49 days must not wrap around to a short one.
    return elapsed > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                               : static_cast<std::uint32_t>(elapsed);
}

std::string FormatLocalTime(std::uint64_t utcFileTime) {
    SystemTime local;
    if (utcFileTime == 0 || !UtcToLocalSystemTime(utcFileTime, local)) {
        return {};
    }
    char text[32];
    // Gives "YYYY/MM/DD hh:mm:ss.mmm" in local time with zero-padded fields; 0 or an unconvertible
    // time gives an empty string.
    std::snprintf(text, sizeof text, "%.4hu/%.2hu/%.2hu %.2hu:%.2hu:%.2hu.%.3hu", local.year, local.month, local.day,
                  local.hour, local.minute, local.second, local.milliseconds);
    return text;
}

std::uint64_t ParseIsoTime(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    SystemTime time;
    int fractionStart = -1;
    int fractionEnd = -1;
    // %n stores the count of characters read and is not counted in the result. fields is 6 for
    // whole seconds and 7 when digits follow the dot. Text after the seconds, such as a trailing
    // Z, is ignored.
    const int fields =
        std::sscanf(text.c_str(), "%4hu-%2hu-%2huT%2hu:%2hu:%2hu.%n%3hu%n", &time.year, &time.month, &time.day,
                    &time.hour, &time.minute, &time.second, &fractionStart, &time.milliseconds, &fractionEnd);
    if (fields < 6) {
        return 0;
    }
    // fields == 7 is tested first, so fractionStart, still -1 without a fraction, is never used as
    // an index.
    const bool fractionIsDigits = fields == 7 && text[static_cast<std::size_t>(fractionStart)] >= '0' &&
                                  text[static_cast<std::size_t>(fractionStart)] <= '9';
    if (!fractionIsDigits) {
        // The scan takes a sign or blanks before the fraction's digits; they
        // are not part of a time, so only the whole seconds count.
        time.milliseconds = 0;
    } else {
        // ".5" is half a second, not five milliseconds.
        const int digits = fractionEnd - fractionStart;
        // Scaled by the digit count: ".5" gives 500, ".25" gives 250 and ".125" stays 125. %3hu
        // reads at most three digits, so further ones are ignored.
        if (digits == 1) {
            time.milliseconds = static_cast<std::uint16_t>(time.milliseconds * 100);
        } else if (digits == 2) {
            time.milliseconds = static_cast<std::uint16_t>(time.milliseconds * 10);
        }
    }
    // An impossible date or time, such as hour 24, returns 0 through ToFileTime.
    return ToFileTime(time);
}

}  // namespace norvane
