#include "platform/clock.h"

#include <windows.h>
// windows.h first: the headers below rely on it.
#include <mmsystem.h>
#include <objbase.h>

namespace norvane::platform {

std::uint32_t MonotonicMilliseconds() {
    return static_cast<std::uint32_t>(::timeGetTime());
}

std::uint32_t TimedWaitResolutionMilliseconds() {
    // Waits end on the system's clock tick, 15.625 ms unless some process
    // asked for a finer one; assume the default.
    return 16;
}

bool CreateGuid(std::uint8_t (&guid)[16]) {
    GUID value{};
    if (FAILED(::CoCreateGuid(&value))) {
        return false;
    }
    // The byte order of the textual form, as on the other platforms.
    for (int i = 0; i < 4; ++i) {
        guid[i] = static_cast<std::uint8_t>(value.Data1 >> (24 - 8 * i));
    }
    guid[4] = static_cast<std::uint8_t>(value.Data2 >> 8);
    guid[5] = static_cast<std::uint8_t>(value.Data2);
    guid[6] = static_cast<std::uint8_t>(value.Data3 >> 8);
    guid[7] = static_cast<std::uint8_t>(value.Data3);
    for (int i = 0; i < 8; ++i) {
        guid[8 + i] = value.Data4[i];
    }
    guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x40);
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
    return true;
}

}  // namespace norvane::platform
