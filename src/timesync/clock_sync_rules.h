#pragma once

// What the camera clock synchronisation decides from a device's
// System.DateTime reply, kept free of threads and HTTP so that tests and the
// fuzzer drive it directly: the device key, whether the zone needs work, the
// zone name to choose from the device's own list, the zone update form, the
// device clock, and the clock update request.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "timesync/time_helpers.h"

namespace norvane {

inline constexpr const char kDateTimeListPath[] = "/nvc-cgi/admin/param.fcgi?action=list&group=System.DateTime.*";
inline constexpr const char kTimeZoneUpdatePath[] = "/nvc-cgi/admin/param.fcgi?action=update&group=System.DateTime.TZ";
inline constexpr const char kTimeZoneApplyPath[] = "/nvc-cgi/admin/timezone.cgi?action=set";
inline constexpr const char kWarmBootPath[] =
    "/nvc-cgi/admin/param.fcgi?action=update&group=System.Power&control=warmboot";
inline constexpr const char kUpdateOk[] = "#200|OK|update";

// A device lists its zones as TZ0..TZ<n-1>; more than this is not a zone list.
inline constexpr uint32_t kMaxDeviceZones = 1024;

// "%.8x:%hu" of the IPv4 address as the platform's address conversion
// stores it (first octet in the lowest byte) and the port, so that two
// driver objects for one device share one entry. An address that is not a
// dotted IPv4 text keys by its lower-case text instead: such names would
// otherwise all share the "none" address.
std::string DeviceKey(const std::string& address, uint16_t port);

// True when the device's zone must be looked at: no zone resolved yet, no
// host zone names, or a resolved name that is none of them (letter case
// aside).
bool NeedsZoneUpdate(const std::string& deviceZoneName, const std::vector<std::string>& names);

// The device's own name for the host zone: the first list entry whose city
// is one of `names`, else the first whose offset is "GMT" + `offset`, else
// the first of `names` (empty when there are none). Entries whose city holds
// anything but letters, digits and "_-+./:" (at most 64) are passed over:
// the name goes back to the device inside a query.
std::string ResolveZoneName(std::string_view reply, const std::vector<std::string>& names, const std::string& offset);

struct ZoneUpdatePlan {
    bool ok = false;           // false: the device reports no zone
    std::string form;          // "&name=..." and/or "&enabledst=..."; empty: nothing to send
    bool nameChanged = false;  // the device must take the new zone (restart or timezone.cgi)
    bool newStyle = false;     // the device has TZ.DST.enabled: timezone.cgi applies a zone
};

// Steps 1-5 of setting a device's zone. `deviceZoneName` is the item's
// remembered name; it is re-resolved when `NeedsZoneUpdate` says so.
ZoneUpdatePlan PlanZoneUpdate(std::string_view reply, const std::vector<std::string>& names, const std::string& offset,
                              bool hostObservesDst, std::string& deviceZoneName);

// The device clock as its six System.DateTime fields give it (local time
// of the device), or false when one is missing. A field holding anything but
// decimal digits reads as 0.
bool ReadDeviceClock(std::string_view reply, SystemTime& clock);

// The device clock as a UTC file time read with the host's zone rules; 0
// when a field is missing or the date cannot exist.
uint64_t DeviceClockUtc(std::string_view reply);

// Whether the clock update must also switch the device to its own clock:
// its source is not "rtc" or its interval not "none".
bool ClockSyncForced(std::string_view reply);

// The clock update for the host's local time: seconds below 57 are sent two
// seconds ahead, the time the request takes to reach the device.
std::string ClockUpdatePath(const SystemTime& hostLocal, bool force);

}  // namespace norvane
