/*
 * Keeps the start in a relaxed atomic; unsigned 32-bit subtraction in Elapsed stays right across a
 * counter wrap.
 */
#include "media/data_timer.h"

#include "platform/clock.h"

namespace norvane {

CDataTimer::CDataTimer() : startMs_(platform::MonotonicMilliseconds()) {}

void CDataTimer::Restart() {
    startMs_.store(platform::MonotonicMilliseconds(), std::memory_order_relaxed);
}

std::uint32_t CDataTimer::Elapsed() const {
    return platform::MonotonicMilliseconds() - startMs_.load(std::memory_order_relaxed);
}

}  // namespace norvane
