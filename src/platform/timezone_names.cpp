/*
 * Finds the host's zoneinfo name by trying, in turn, the TZ variable, the target of the
 * /etc/localtime link and the first line of /etc/timezone. It also maps such a name to a Windows
 * key through ICU. A separate probe asks the C library whether the current rules use
 * daylight-saving time. Nothing is cached, so each call reads the environment and the files again.
 */
#include "platform/timezone_names.h"

#include <unicode/ucal.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/zone_id.h"

namespace norvane::platform {
namespace {

// Takes what follows the last "zoneinfo/" and drops a leading "posix/" or "right/", so
// "/usr/share/zoneinfo/posix/Europe/Helsinki" gives "Europe/Helsinki". A path without the marker
// gives an empty string, and so does a name that LooksLikeZoneId rejects.
std::string ZoneIdFromPath(const std::string& path) {
    static constexpr const char kMarker[] = "zoneinfo/";
    const std::size_t at = path.rfind(kMarker);
    if (at == std::string::npos) {
        return {};
    }
    // sizeof kMarker counts the terminating NUL, so subtracting 1 skips exactly the nine marker
    // characters.
    std::string id = path.substr(at + sizeof kMarker - 1);
    // The "posix/" and "right/" trees hold the same zones.
    for (const char* prefix : {"posix/", "right/"}) {
        if (id.rfind(prefix, 0) == 0) {
            id = id.substr(std::char_traits<char>::length(prefix));
        }
    }
    return LooksLikeZoneId(id) ? id : std::string();
}

}  // namespace

std::string HostTimeZoneId() {
    // A non-empty TZ decides on its own: when it names no zone the result is empty and the files
    // are never consulted.
    if (const char* variable = std::getenv("TZ"); variable != nullptr && *variable != '\0') {
        std::string value = variable;
        if (value.front() == ':') {
            value.erase(0, 1);
        }
        // TZ=":" leaves nothing to look at.
        if (!value.empty() && value.front() == '/') {
            return ZoneIdFromPath(value);
        }
        return NamesZone(value) ? value : std::string();
    }
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", error);
    if (!error) {
        if (std::string id = ZoneIdFromPath(link.string()); !id.empty()) {
            return id;
        }
    }
    std::ifstream file("/etc/timezone");
    std::string line;
    if (file && std::getline(file, line) && LooksLikeZoneId(line)) {
        return line;
    }
    return {};
}

std::wstring WindowsTimeZoneKey(const std::string& zoneId) {
    if (!LooksLikeZoneId(zoneId)) {
        return {};
    }
    UChar id[130];
    for (std::size_t i = 0; i < zoneId.size(); ++i) {
        id[i] = static_cast<UChar>(zoneId[i]);
    }
    UChar windowsId[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucal_getWindowsTimeZoneID(id, static_cast<int32_t>(zoneId.size()), windowsId,
                                  static_cast<int32_t>(sizeof windowsId / sizeof windowsId[0]), &status);
    if (U_FAILURE(status) || length <= 0 || length >= static_cast<int32_t>(sizeof windowsId / sizeof windowsId[0])) {
        return {};
    }
    return std::wstring(windowsId, windowsId + length);
}

std::wstring HostWindowsTimeZoneKey() {
    return WindowsTimeZoneKey(HostTimeZoneId());
}

bool HostZoneObservesDaylightSaving() {
    // tzset makes any change to TZ since the last call count. Noon on the 15th of January and of
    // July is probed with tm_isdst set to -1, so mktime decides whether that moment falls in
    // daylight time.
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    if (localtime_r(&now, &today) == nullptr) {
        return false;
    }
    for (const int month : {0, 6}) {
        std::tm probe{};
        probe.tm_year = today.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        if (mktime(&probe) != static_cast<std::time_t>(-1) && probe.tm_isdst > 0) {
            return true;
        }
    }
    return false;
}

}  // namespace norvane::platform
