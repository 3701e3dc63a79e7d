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
    std::uint64_t GetFrameFileTime() const { return frameTime_; }
    bool IsLive() const { return live_; }
    void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
    // A sliding sum over the last `kCapacity` values.
    class AveragingWindow {
    public:
        static constexpr std::size_t kCapacity = 1000;
        void Add(std::uint32_t value);
        void Clear();
        std::size_t Count() const { return count_; }
        double Average() const { return count_ == 0 ? 0.0 : sum_ / static_cast<double>(count_); }

    private:
        std::vector<std::uint32_t> values_;  // ring of kCapacity once full
        std::size_t next_ = 0;
        std::size_t count_ = 0;
        double sum_ = 0.0;
    };

    void UpdateLive(std::uint32_t timeStamp);
    void UpdateReplay(std::uint32_t timeStamp);
    void ReAnchor(std::uint64_t now);

    Clock clock_;
    std::uint64_t frameTime_ = 0;
    std::uint32_t lastTimeStamp_ = 0;
    std::uint64_t lead_ = 0;
    AveragingWindow timeStampSteps_;
    AveragingWindow clockSteps_;
    std::uint64_t lastUpdateLocal_ = 0;
    bool live_ = true;
    std::uint64_t replayRepeatStep_ = 33;
    // Ninths of 100-ns units not yet added in replay mode: a 90 kHz tick is
    // 1000/9 units, and carrying the remainder keeps long replays exact.
    std::uint64_t replayRemainder_ = 0;
};

}  // namespace norvane
