/*
 * Linux backends for the monotonic clock, the timed-wait resolution and random GUIDs.
 */
#include "platform/clock.h"

#include <sys/random.h>
#include <time.h>

#include <cerrno>

namespace norvane::platform {

std::uint32_t MonotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits, then truncated, so the result wraps every 2^32 ms; a uint32_t
    // difference stays right across the wrap, e.g. 5 - 0xFFFFFFFB gives 10.
    const auto milliseconds =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(milliseconds);
}

std::uint32_t TimedWaitResolutionMilliseconds() {
    // High-resolution timers: a condition wait ends within tens of
    // microseconds of its deadline.
    return 1;
}

bool CreateGuid(std::uint8_t (&guid)[16]) {
    std::size_t filled = 0;
    while (filled < sizeof guid) {
        // getrandom may fill fewer bytes than asked or be interrupted; the loop goes on from where
        // it stopped.
        const ssize_t got = getrandom(guid + filled, sizeof guid - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Sets version 4 in byte 6's high nibble and the RFC 4122 variant in byte 8's top two bits.
    guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x40);
    guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);
    return true;
}

}  // namespace norvane::platform
