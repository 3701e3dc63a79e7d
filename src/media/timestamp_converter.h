#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fennocap/host_frames.h"
#include "timesync/time_helpers.h"

namespace norvane {

// Turns the RTP time stamp of each frame into a UTC frame time (file time,
// 100-ns units since 1601). Live streams are smoothed against the local clock
// so that a camera's jittery sending does not jitter the recorded times;
// replayed recordings count forward from the start time the device gave.
class CTimeStampConverter {
public:
    // Returns the current UTC file time; replaceable so tests can drive time.
    using Clock = std::function<std::uint64_t()>;

    CTimeStampConverter();
    virtual ~CTimeStampConverter() = default;

    void Update(std::uint32_t timeStamp);
    SystemTime GetFrameTime() const;
    // The same time in the record host frames carry.
    ipcapture::FrameTime GetHostFrameTime() const;
    void StartReplay(std::uint64_t startFileTime);
    void Reset();

    // The frame time as a file time; 0 while there is none.
    std::uint64_t GetFrameFileTime() const { return m_frameTime; }
    bool IsLive() const { return m_live; }
    void SetClock(Clock clock) { m_clock = std::move(clock); }

private:
    // A sliding sum over the last `kCapacity` values.
    class AveragingWindow {
    public:
        static constexpr std::size_t kCapacity = 1000;
        void Add(std::uint32_t value);
        void Clear();
        std::size_t Count() const { return m_count; }
        double Average() const { return m_count == 0 ? 0.0 : m_sum / static_cast<double>(m_count); }

    private:
        std::vector<std::uint32_t> m_values;  // ring of kCapacity once full
        std::size_t m_next = 0;
        std::size_t m_count = 0;
        double m_sum = 0.0;
    };

    void UpdateLive(std::uint32_t timeStamp);
    void UpdateReplay(std::uint32_t timeStamp);
    void ReAnchor(std::uint64_t now);

    Clock m_clock;
    std::uint64_t m_frameTime = 0;
    std::uint32_t m_lastTimeStamp = 0;
    std::uint64_t m_lead = 0;
    AveragingWindow m_timeStampSteps;
    AveragingWindow m_clockSteps;
    std::uint64_t m_lastUpdateLocal = 0;
    bool m_live = true;
    std::uint64_t m_replayRepeatStep = 33;
    // Ninths of 100-ns units not yet added in replay mode: a 90 kHz tick is
    // 1000/9 units, and carrying the remainder keeps long replays exact.
    std::uint64_t m_replayRemainder = 0;
};

} // namespace norvane
