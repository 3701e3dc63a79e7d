/*
 * Each accessor takes the spin lock, so the 64-bit mark is read and written whole across threads.
 * A mark of 0 means reset, and Elapsed then reports UINT32_MAX instead of measuring from 1601.
 */
#include "timesync/stopwatch.h"

#include <limits>

#include "timesync/time_helpers.h"

namespace norvane {

CTime::CTime() : mark_(GetCurrentFileTime()) {}

CTime::~CTime() = default;

void CTime::Start() {
    CSpinLockGuard guard(lock_);
    mark_ = GetCurrentFileTime();
}

void CTime::Reset() {
    CSpinLockGuard guard(lock_);
    mark_ = 0;
}

std::uint64_t CTime::Get() const {
    CSpinLockGuard guard(lock_);
    return mark_;
}

void CTime::Set(std::uint64_t mark) {
    CSpinLockGuard guard(lock_);
    mark_ = mark;
}

std::uint32_t CTime::Elapsed() const {
    CSpinLockGuard guard(lock_);
    if (mark_ == 0) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return ElapsedMilliseconds(mark_);
}

}  // namespace norvane
