#include "media/timestamp_converter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace norvane {
namespace {

// 100-ns units per tick of the 90 kHz RTP video clock, rounded as the
// smoothing start-up uses it.
constexpr std::uint64_t kUnitsPerVideoTick = 111;
constexpr std::uint64_t kOneMillisecond = 10'000;
constexpr std::uint64_t kOneSecond = 10'000'000;
constexpr std::uint64_t kQuarterSecond = 2'500'000;
// Steps observed before the clock-rate estimate is trusted.
constexpr std::size_t kStartupSteps = 100;

std::uint32_t SaturateTo32(std::uint64_t value) {
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(value);
}

}  // namespace

void CTimeStampConverter::AveragingWindow::Add(std::uint32_t value) {
    if (values_.size() < kCapacity) {
        values_.push_back(value);
    } else {
        sum_ -= values_[next_];
        values_[next_] = value;
        next_ = (next_ + 1) % kCapacity;
    }
    sum_ += value;
    count_ = values_.size();
}

void CTimeStampConverter::AveragingWindow::Clear() {
    values_.clear();
    next_ = 0;
    count_ = 0;
    sum_ = 0.0;
}

CTimeStampConverter::CTimeStampConverter() : clock_([] { return GetCurrentFileTime(); }) {}

void CTimeStampConverter::Reset() {
    frameTime_ = 0;
    lastTimeStamp_ = 0;
    lead_ = 0;
    timeStampSteps_.Clear();
    clockSteps_.Clear();
    lastUpdateLocal_ = 0;
    live_ = true;
    replayRemainder_ = 0;
}

void CTimeStampConverter::StartReplay(std::uint64_t startFileTime) {
    Reset();
    if (startFileTime != 0) {
        live_ = false;
        frameTime_ = startFileTime;
    }
}

void CTimeStampConverter::Update(std::uint32_t timeStamp) {
    if (live_)
        UpdateLive(timeStamp);
    else
        UpdateReplay(timeStamp);
}

void CTimeStampConverter::ReAnchor(std::uint64_t now) {
    frameTime_ = now;
    lead_ = 0;
}

void CTimeStampConverter::UpdateLive(std::uint32_t timeStamp) {
    const std::uint64_t now = clock_();
    bool leadForced = false;

    if (frameTime_ == 0 || lastTimeStamp_ == 0) {
        ReAnchor(now);
    } else if (timeStamp <= lastTimeStamp_) {
        // Same picture time again (or a step back): keep frame times strictly
        // increasing, at least 1 ms apart.
        frameTime_ = std::max(frameTime_ + kOneMillisecond, now);
        leadForced = true;
    } else {
        const std::uint32_t delta = timeStamp - lastTimeStamp_;
        timeStampSteps_.Add(delta);
        if (now >= lastUpdateLocal_)
            clockSteps_.Add(SaturateTo32(now - lastUpdateLocal_));

        if (timeStampSteps_.Count() <= kStartupSteps) {
            const std::uint64_t advance = std::uint64_t{delta} * kUnitsPerVideoTick;
            if (advance >= kOneSecond)
                ReAnchor(now);
            else
                frameTime_ += advance;
            if (timeStampSteps_.Count() == kStartupSteps)
                leadForced = true;
        } else {
            // Advance at the rate the local clock has actually seen the
            // stream run, not at the nominal 90 kHz.
            std::uint64_t step = std::uint64_t{delta} * kUnitsPerVideoTick;
            const double timeStampAverage = timeStampSteps_.Average();
            if (clockSteps_.Count() != 0 && timeStampAverage > 0.0) {
                const double estimate = std::round(delta * (clockSteps_.Average() / timeStampAverage));
                step = estimate >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() / 2
                                          : static_cast<std::uint64_t>(estimate);
            }
            if (lead_ > kOneMillisecond && step > 4 * kOneMillisecond) {
                const std::uint64_t pullBack =
                    step / 10 < kOneMillisecond ? kOneMillisecond : std::min(lead_, step / 10);
                step -= pullBack;
                lead_ -= pullBack;
            }
            frameTime_ += step;
        }
    }

    if (now < frameTime_) {
        if (leadForced || frameTime_ - now > kQuarterSecond)
            lead_ = frameTime_ - now;
    } else {
        // Fell behind the clock: a frame cannot be stamped earlier than it
        // could have been seen.
        ReAnchor(now);
    }
    lastUpdateLocal_ = now;
    lastTimeStamp_ = timeStamp;
}

void CTimeStampConverter::UpdateReplay(std::uint32_t timeStamp) {
    // Differences are taken modulo 2^32 (RFC 3550 serial arithmetic): RTP
    // time stamps start anywhere and wrap every 13 hours at 90 kHz, so a plain
    // "greater than" would freeze the frame time at the wrap for the rest of
    // the replay.
    const std::uint32_t forward = timeStamp - lastTimeStamp_;
    if (lastTimeStamp_ == 0) {
        lastTimeStamp_ = timeStamp;
    } else if (forward == 0) {
        frameTime_ += replayRepeatStep_;
    } else if (forward < 0x80000000u) {
        const std::uint64_t ninths = std::uint64_t{forward} * 1000 + replayRemainder_;
        frameTime_ += ninths / 9;
        replayRemainder_ = ninths % 9;
        lastTimeStamp_ = timeStamp;
    }
}

SystemTime CTimeStampConverter::GetFrameTime() const {
    SystemTime time;
    if (frameTime_ != 0 && lastTimeStamp_ != 0 && ToSystemTime(frameTime_, time))
        return time;
    ToSystemTime(clock_(), time);
    return time;
}

ipcapture::FrameTime CTimeStampConverter::GetHostFrameTime() const {
    const SystemTime time = GetFrameTime();
    ipcapture::FrameTime frame;
    frame.year = time.year;
    frame.month = time.month;
    frame.dayOfWeek = time.dayOfWeek;
    frame.day = time.day;
    frame.hour = time.hour;
    frame.minute = time.minute;
    frame.second = time.second;
    frame.milliseconds = time.milliseconds;
    return frame;
}

}  // namespace norvane
