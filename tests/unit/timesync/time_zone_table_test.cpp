/*
 * Pins the zone table that links a host's Windows zone key to device zone names: the row order,
 * the contents of chosen rows, the form of every offset and the repeats of shared names. Lookups
 * take the first matching row, so both order and repeats are part of its behaviour.
 */
#include "timesync/time_zone_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace norvane {
namespace {

TEST(TimeZoneTable, KeepsItsRowsInOrder) {
    const std::vector<TimeZoneInfo> table = GetTimeZoneTable();
    // The row count and the indexes below break whenever a row is added, removed or moved, so an
    // edit to the table must update them together.
    ASSERT_EQ(table.size(), 107u);

    struct Row {
        std::size_t index;
        const wchar_t* key;
        const char* offset;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {0, L"Dateline Standard Time", "-12:00", {"GMT12"}},
        {3, L"Pacific Standard Time", "-08:00", {"Pacific", "PST"}},
        {18, L"SA Western Standard Time", "-04:30", {"GMT4", "Manaus"}},
        {27, L"UTC", "", {"UTC"}},
        {31, L"Central Europe Standard Time", "+01:00", {"Amsterdam", "Belgrade", "Algiers"}},
        {57, L"Mauritius Standard Time", "+04:00", {"GMT-4", "PortLouis", "Yerevan"}},
        {64, L"Nepal Standard Time", "+05:45", {"Kathmandu", "Katmandu"}},
        {71, L"China Standard Time", "+08:00", {"Hong_Kong", "HongKong", "Shanghai"}},
        {94, L"UTC-11", "-11:00", {"GMT11"}},
        {106, L"Line Islands Standard Time", "+14:00", {"GMT10", "Hawaii"}},
    };
    // Each chosen row must match in key, offset and the exact list of names, in order.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(table[row.index].windowsKey, row.key);
        EXPECT_EQ(table[row.index].offset, row.offset);
        EXPECT_EQ(table[row.index].names, row.names);
    }

    // Repeats are part of the table: the first match wins, so a shared name
    // must stay in every row that carries it.
    const auto amsterdam = std::count_if(table.begin(), table.end(), [](const TimeZoneInfo& info) {
        return std::find(info.names.begin(), info.names.end(), "Amsterdam") != info.names.end();
    });
    EXPECT_EQ(amsterdam, 4);
}

// "+hh:mm" or "-hh:mm".
bool IsOffset(const std::string& text) {
    // Called only after the size check earlier in the && chain has passed, so indexes 1 to 5 lie
    // within the string.
    auto digit = [&](std::size_t i) {
        return text[i] >= '0' && text[i] <= '9';
    };
    return text.size() == 6 && (text[0] == '+' || text[0] == '-') && digit(1) && digit(2) && text[3] == ':' &&
           digit(4) && digit(5);
}

TEST(TimeZoneTable, OffsetsAreWellFormedOrEmptyForUtcZones) {
    std::vector<std::wstring> emptyOffsets;
    // Every row carries one to three names and either an empty offset or one in the "+hh:mm" or
    // "-hh:mm" form.
    for (const TimeZoneInfo& info : GetTimeZoneTable()) {
        EXPECT_GE(info.names.size(), 1u);
        EXPECT_LE(info.names.size(), 3u);
        if (info.offset.empty()) {
            emptyOffsets.push_back(info.windowsKey);
        } else {
            EXPECT_TRUE(IsOffset(info.offset)) << info.offset;
        }
    }
    // Exactly these four rows have an empty offset, compared in table order; the UTC row at index
    // 27 is one of them.
    const std::vector<std::wstring> expected = {L"UTC", L"GMT Standard Time", L"Greenwich Standard Time",
                                                L"Morocco Standard Time"};
    EXPECT_EQ(emptyOffsets, expected);
}

}  // namespace
}  // namespace norvane
