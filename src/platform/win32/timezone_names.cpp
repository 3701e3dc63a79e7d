#include "platform/timezone_names.h"

#include <windows.h>

#include <cstdlib>
#include <cwchar>

#include "platform/zone_id.h"

namespace norvane::platform {
namespace {

constexpr const wchar_t kZonesKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Time Zones";

// The key under "Time Zones" whose "Std" value is `standardName`, for
// systems that do not report the key name itself.
std::wstring KeyWithStandardName(const wchar_t* standardName) {
    HKEY zones = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kZonesKey, 0, KEY_READ, &zones) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring found;
    wchar_t name[256];
    for (DWORD index = 0; index < 1024 && found.empty(); ++index) {
        DWORD nameLength = sizeof name / sizeof name[0];
        if (::RegEnumKeyExW(zones, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        wchar_t standard[128] = {};
        DWORD bytes = sizeof standard - sizeof(wchar_t);
        if (::RegGetValueW(zones, name, L"Std", RRF_RT_REG_SZ, nullptr, standard, &bytes) == ERROR_SUCCESS &&
            std::wcscmp(standard, standardName) == 0) {
            found.assign(name, nameLength);
        }
    }
    ::RegCloseKey(zones);
    return found;
}

}  // namespace

// Windows names its zones by key, not by zoneinfo identifier; only a TZ
// variable naming a zone gives one here.
std::string HostTimeZoneId() {
    const char* variable = std::getenv("TZ");
    if (variable == nullptr || *variable == '\0') {
        return {};
    }
    std::string value = variable;
    if (value.front() == ':') {
        value.erase(0, 1);
    }
    return NamesZone(value) ? value : std::string();
}

// The system's own copy of ICU (icu.dll, present since Windows 10 1903)
// holds the mapping; without it there is none.
std::wstring WindowsTimeZoneKey(const std::string& zoneId) {
    if (!LooksLikeZoneId(zoneId)) {
        return {};
    }
    using Mapper = int32_t(__cdecl*)(const wchar_t*, int32_t, wchar_t*, int32_t, int*);
    static const Mapper mapper = [] {
        HMODULE icu = ::LoadLibraryExW(L"icu.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return icu != nullptr ? reinterpret_cast<Mapper>(
                                    reinterpret_cast<void*>(::GetProcAddress(icu, "ucal_getWindowsTimeZoneID")))
                              : nullptr;
    }();
    if (mapper == nullptr) {
        return {};
    }
    std::wstring id(zoneId.begin(), zoneId.end());
    wchar_t windowsId[128];
    int status = 0;
    const int32_t length = mapper(id.c_str(), static_cast<int32_t>(id.size()), windowsId,
                                  static_cast<int32_t>(sizeof windowsId / sizeof windowsId[0]), &status);
    if (status > 0 || length <= 0 || length >= static_cast<int32_t>(sizeof windowsId / sizeof windowsId[0])) {
        return {};
    }
    return std::wstring(windowsId, static_cast<size_t>(length));
}

std::wstring HostWindowsTimeZoneKey() {
    if (std::wstring fromVariable = WindowsTimeZoneKey(HostTimeZoneId()); !fromVariable.empty()) {
        return fromVariable;
    }
    DYNAMIC_TIME_ZONE_INFORMATION information{};
    if (::GetDynamicTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID) {
        return {};
    }
    if (information.TimeZoneKeyName[0] != L'\0') {
        return information.TimeZoneKeyName;
    }
    return KeyWithStandardName(information.StandardName);
}

bool HostZoneObservesDaylightSaving() {
    // A zone with daylight-saving rules names the month its daylight time
    // starts; DynamicDaylightTimeDisabled means the user switched the
    // adjustment off, and the zone then keeps standard time all year.
    DYNAMIC_TIME_ZONE_INFORMATION information{};
    if (::GetDynamicTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID) {
        return false;
    }
    return information.DaylightDate.wMonth != 0 && information.DynamicDaylightTimeDisabled == FALSE;
}

}  // namespace norvane::platform
