#pragma once

#include <cstdint>

namespace norvane::platform {

// Milliseconds of a monotonic clock that starts at an arbitrary point and
// wraps after about 49 days, like the multimedia timer the media code was
// written against. Only differences between two readings mean anything.
std::uint32_t MonotonicMilliseconds();

// The coarsest a timed wait of a few milliseconds may turn out: what a
// thread may expect when it sleeps for less than this is a wait this long.
std::uint32_t TimedWaitResolutionMilliseconds();

// Fills `guid` with 16 random bytes in the layout of a version-4 GUID.
// False when the system's random source is unavailable.
bool CreateGuid(std::uint8_t (&guid)[16]);

}  // namespace norvane::platform
