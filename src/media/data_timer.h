#pragma once
// A monotonic millisecond stopwatch that several threads restart and read:
// how long since the last data or the last frame.

#include <atomic>
#include <cstdint>

namespace norvane {

class CDataTimer {
public:
    CDataTimer();
    void Restart();
    std::uint32_t Elapsed() const;

private:
    std::atomic<std::uint32_t> startMs_;
};

}  // namespace norvane
