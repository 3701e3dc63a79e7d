#pragma once

// The host's Windows time-zone keys mapped to the names under which the
// devices list their own zones. The clock synchronisation walks the table in
// order and takes the first row whose zone is the host's, so the order and
// the repeated names are part of the table.

#include <string>
#include <vector>

namespace norvane {

class TimeZoneInfo {
public:
    TimeZoneInfo(std::wstring windowsKey, std::string offset, std::string name);
    TimeZoneInfo(std::wstring windowsKey, std::string offset, std::string name1, std::string name2);
    TimeZoneInfo(std::wstring windowsKey, std::string offset, std::string name1, std::string name2, std::string name3);
    virtual ~TimeZoneInfo();
    TimeZoneInfo(const TimeZoneInfo&) = default;
    TimeZoneInfo& operator=(const TimeZoneInfo&) = default;
    TimeZoneInfo(TimeZoneInfo&&) = default;
    TimeZoneInfo& operator=(TimeZoneInfo&&) = default;

    // Key name below "SOFTWARE\Microsoft\Windows NT\CurrentVersion\Time Zones\".
    std::wstring windowsKey;
    // Standard offset from UTC, "+hh:mm" or "-hh:mm"; empty for the zones at
    // UTC+0.
    std::string offset;
    // One to three device names: zoneinfo cities ("Sao_Paulo"), abbreviations
    // ("PST") or POSIX-signed GMT forms ("GMT-1" is one hour east).
    std::vector<std::string> names;
};

// Built anew on each call, in table order (107 rows).
std::vector<TimeZoneInfo> GetTimeZoneTable();

}  // namespace norvane
