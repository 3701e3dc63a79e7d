#pragma once

// CTime: a locked stopwatch over a file time, kept by the components that
// need to know how long ago something last happened (the last frame, the
// last successful clock synchronisation, the last data of a replay).

#include <cstdint>

#include "base/spin_lock.h"

namespace norvane {

class CTime {
public:
    // Starts at the current UTC time.
    CTime();
    virtual ~CTime();
    CTime(const CTime&) = delete;
    CTime& operator=(const CTime&) = delete;

    void Start();
    void Reset();
    std::uint64_t Get() const;
    void Set(std::uint64_t mark);
    // Milliseconds since the mark. A stopwatch that was reset (mark 0)
    // reports the largest value, so it has expired for every interval.
    std::uint32_t Elapsed() const;

private:
    mutable CSpinLock lock_;
    std::uint64_t mark_ = 0;
};

}  // namespace norvane
