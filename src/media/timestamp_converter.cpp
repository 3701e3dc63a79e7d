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

std::uint32_t SaturateTo32(std::uint64_t value)
{
    return value > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                            : static_cast<std::uint32_t>(value);
}

} // namespace

void CTimeStampConverter::AveragingWindow::Add(std::uint32_t value)
{
    if (m_values.size() < kCapacity) {
        m_values.push_back(value);
    } else {
        m_sum -= m_values[m_next];
        m_values[m_next] = value;
        m_next = (m_next + 1) % kCapacity;
    }
    m_sum += value;
    m_count = m_values.size();
}

void CTimeStampConverter::AveragingWindow::Clear()
{
    m_values.clear();
    m_next = 0;
    m_count = 0;
    m_sum = 0.0;
}

CTimeStampConverter::CTimeStampConverter() : m_clock([] { return GetCurrentFileTime(); }) {}

void CTimeStampConverter::Reset()
{
    m_frameTime = 0;
    m_lastTimeStamp = 0;
    m_lead = 0;
    m_timeStampSteps.Clear();
    m_clockSteps.Clear();
    m_lastUpdateLocal = 0;
    m_live = true;
    m_replayRemainder = 0;
}

void CTimeStampConverter::StartReplay(std::uint64_t startFileTime)
{
    Reset();
    if (startFileTime != 0) {
        m_live = false;
        m_frameTime = startFileTime;
    }
}

void CTimeStampConverter::Update(std::uint32_t timeStamp)
{
    if (m_live)
        UpdateLive(timeStamp);
    else
        UpdateReplay(timeStamp);
}

void CTimeStampConverter::ReAnchor(std::uint64_t now)
{
    m_frameTime = now;
    m_lead = 0;
}

void CTimeStampConverter::UpdateLive(std::uint32_t timeStamp)
{
    const std::uint64_t now = m_clock();
    bool leadForced = false;

    if (m_frameTime == 0 || m_lastTimeStamp == 0) {
        ReAnchor(now);
    } else if (timeStamp <= m_lastTimeStamp) {
        // Same picture time again (or a step back): keep frame times strictly
        // increasing, at least 1 ms apart.
        m_frameTime = std::max(m_frameTime + kOneMillisecond, now);
        leadForced = true;
    } else {
        const std::uint32_t delta = timeStamp - m_lastTimeStamp;
        m_timeStampSteps.Add(delta);
        if (now >= m_lastUpdateLocal)
            m_clockSteps.Add(SaturateTo32(now - m_lastUpdateLocal));

        if (m_timeStampSteps.Count() <= kStartupSteps) {
            const std::uint64_t advance = std::uint64_t{delta} * kUnitsPerVideoTick;
            if (advance >= kOneSecond)
                ReAnchor(now);
            else
                m_frameTime += advance;
            if (m_timeStampSteps.Count() == kStartupSteps)
                leadForced = true;
        } else {
            // Advance at the rate the local clock has actually seen the
            // stream run, not at the nominal 90 kHz.
            std::uint64_t step = std::uint64_t{delta} * kUnitsPerVideoTick;
            const double timeStampAverage = m_timeStampSteps.Average();
            if (m_clockSteps.Count() != 0 && timeStampAverage > 0.0) {
                const double estimate = std::round(delta * (m_clockSteps.Average() / timeStampAverage));
                step = estimate >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() / 2
                                          : static_cast<std::uint64_t>(estimate);
            }
            if (m_lead > kOneMillisecond && step > 4 * kOneMillisecond) {
                const std::uint64_t pullBack =
                    step / 10 < kOneMillisecond ? kOneMillisecond : std::min(m_lead, step / 10);
                step -= pullBack;
                m_lead -= pullBack;
            }
            m_frameTime += step;
        }
    }

    if (now < m_frameTime) {
        if (leadForced || m_frameTime - now > kQuarterSecond)
            m_lead = m_frameTime - now;
    } else {
        // Fell behind the clock: a frame cannot be stamped earlier than it
        // could have been seen.
        ReAnchor(now);
    }
    m_lastUpdateLocal = now;
    m_lastTimeStamp = timeStamp;
}

void CTimeStampConverter::UpdateReplay(std::uint32_t timeStamp)
{
    // Differences are taken modulo 2^32 (RFC 3550 serial arithmetic): RTP
    // time stamps start anywhere and wrap every 13 hours at 90 kHz, so a plain
    // "greater than" would freeze the frame time at the wrap for the rest of
    // the replay.
    const std::uint32_t forward = timeStamp - m_lastTimeStamp;
    if (m_lastTimeStamp == 0) {
        m_lastTimeStamp = timeStamp;
    } else if (forward == 0) {
        m_frameTime += m_replayRepeatStep;
    } else if (forward < 0x80000000u) {
        const std::uint64_t ninths = std::uint64_t{forward} * 1000 + m_replayRemainder;
        m_frameTime += ninths / 9;
        m_replayRemainder = ninths % 9;
        m_lastTimeStamp = timeStamp;
    }
}

SystemTime CTimeStampConverter::GetFrameTime() const
{
    SystemTime time;
    if (m_frameTime != 0 && m_lastTimeStamp != 0 && ToSystemTime(m_frameTime, time))
        return time;
    ToSystemTime(m_clock(), time);
    return time;
}

ipcapture::FrameTime CTimeStampConverter::GetHostFrameTime() const
{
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

} // namespace norvane
