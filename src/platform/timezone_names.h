#pragma once

// The host's time zone by name: the zoneinfo identifier the C library uses
// and the Windows key name that the clock synchronisation matches against
// its table. Read afresh on every call, so a zone change on the host is seen
// at the next look.

#include <string>

namespace norvane::platform {

// "Europe/Helsinki": from the TZ variable when it names a zone (with or
// without a leading ':'), otherwise from the /etc/localtime link, otherwise
// /etc/timezone. Empty when the zone has no name (a POSIX rule string such as
// "CET-1", or nothing configured).
std::string HostTimeZoneId();

// The Windows key name for a zoneinfo identifier, through ICU's mapping
// ("Europe/Helsinki" gives "FLE Standard Time"); empty when there is none.
std::wstring WindowsTimeZoneKey(const std::string& zoneId);

// WindowsTimeZoneKey(HostTimeZoneId()).
std::wstring HostWindowsTimeZoneKey();

// Whether the host's current zone rules have daylight-saving time in the
// current year (seen in January or in July, so either hemisphere counts).
bool HostZoneObservesDaylightSaving();

}  // namespace norvane::platform
