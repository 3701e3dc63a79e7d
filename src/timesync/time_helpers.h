#pragma once

// File times: unsigned 64-bit counts of 100-nanosecond units since
// 1601-01-01 00:00 UTC, 0 meaning "none". Every time the driver keeps or
// compares is one; these helpers convert them to and from calendar records,
// between UTC and the host's local time, and to and from the texts the log
// and the devices use.

#include <cstdint>
#include <string>

namespace norvane {

// The calendar record conversions go through: each field 16 bits, month 1-12,
// day of week 0 (Sunday) to 6, milliseconds 0-999.
struct SystemTime {
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

inline constexpr std::uint64_t kFileTimeTicksPerMillisecond = 10'000;
inline constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;

std::uint64_t GetCurrentFileTime();

// 0 when a field is out of range (year 1601-30827, a day the month has,
// hour < 24, minute and second < 60, milliseconds < 1000); the day of week
// is ignored.
std::uint64_t ToFileTime(const SystemTime& time);

// False for file times past the representable range (the top bit set).
bool ToSystemTime(std::uint64_t fileTime, SystemTime& time);

// Local file time to UTC with the host's current zone rules; 0 stays 0 and
// failures give 0.
std::uint64_t LocalToUtc(std::uint64_t localFileTime);

bool UtcToLocalSystemTime(std::uint64_t utcFileTime, SystemTime& localTime);

// Milliseconds from the mark to now; 0 for a mark in the future, and the
// largest value for an interval too long for 32 bits.
std::uint32_t ElapsedMilliseconds(std::uint64_t mark);

// "YYYY/MM/DD hh:mm:ss.mmm" in local time; empty for 0 or an unconvertible
// time.
std::string FormatLocalTime(std::uint64_t utcFileTime);

// "YYYY-MM-DDThh:mm:ss[.fff]" read as UTC; 0 for empty text, fewer than six
// fields, or an impossible date. A fraction of one or two digits is tenths
// or hundredths of a second.
std::uint64_t ParseIsoTime(const std::string& text);

}  // namespace norvane
