#include "platform/timezone_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/scoped_time_zone.h"
#include "timesync/time_zone_table.h"

namespace norvane {
namespace {

using ScopedTimeZone = fennocap::test::ScopedTimeZone;

// The host zone reaches the table through its Windows key name: every key
// the mapping yields for common zones must be a row of the table.
TEST(HostZone, ZoneIdentifiersMapToTableRows) {
    struct Case {
        const char* zoneId;
        const wchar_t* windowsKey;
    };
    const Case cases[] = {
        {"Europe/Helsinki", L"FLE Standard Time"},
        {"America/Los_Angeles", L"Pacific Standard Time"},
        {"Asia/Tokyo", L"Tokyo Standard Time"},
        {"Australia/Sydney", L"AUS Eastern Standard Time"},
        {"Europe/London", L"GMT Standard Time"},
        {"Asia/Kolkata", L"India Standard Time"},
        {"America/Sao_Paulo", L"E. South America Standard Time"},
        {"Etc/UTC", L"UTC"},
    };
    const auto table = GetTimeZoneTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoneId);
        const std::wstring key = platform::WindowsTimeZoneKey(c.zoneId);
        EXPECT_EQ(key, c.windowsKey);
        EXPECT_TRUE(
            std::any_of(table.begin(), table.end(), [&](const TimeZoneInfo& row) { return row.windowsKey == key; }));
    }
    for (const char* unknown : {"", "Mars/Olympus_Mons", "../../etc/passwd", "Europe/Helsinki\n"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(platform::WindowsTimeZoneKey(unknown), L"");
    }
}

TEST(HostZone, ReadsTheZoneNamedByTheEnvironment) {
    {
        ScopedTimeZone zone(":Europe/Paris");
        EXPECT_EQ(platform::HostTimeZoneId(), "Europe/Paris");
        EXPECT_EQ(platform::HostWindowsTimeZoneKey(), L"Romance Standard Time");
    }
    {
        ScopedTimeZone zone("/usr/share/zoneinfo/posix/Asia/Tokyo");
        EXPECT_EQ(platform::HostTimeZoneId(), "Asia/Tokyo");
    }
    {
        // A rule string names no zone.
        ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(platform::HostTimeZoneId(), "");
        EXPECT_EQ(platform::HostWindowsTimeZoneKey(), L"");
    }
    {
        // A lone ':' leaves nothing after it to read.
        ScopedTimeZone zone(":");
        EXPECT_EQ(platform::HostTimeZoneId(), "");
    }
}

}  // namespace
}  // namespace norvane
