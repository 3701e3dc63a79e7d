#include "media/timestamp_converter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace norvane {
namespace {

constexpr std::uint64_t kMs = 10'000;  // file-time units per millisecond
constexpr std::uint64_t kSecond = 1000 * kMs;
// A moment in December 2026 as a file time, on a millisecond boundary.
constexpr std::uint64_t kReference = 134100000000000000ull;

class TimeStampConverterTest : public ::testing::Test {
protected:
    void SetUp() override {
        converter.SetClock([this] { return now; });
    }

    // One frame: the local clock moves by `clockStep`, the RTP clock by `ticks`.
    void Frame(std::uint64_t clockStep, std::uint32_t ticks) {
        now += clockStep;
        rtp += ticks;
        converter.Update(rtp);
    }

    std::uint64_t now = kReference;
    std::uint32_t rtp = 123456;
    CTimeStampConverter converter;
};

TEST_F(TimeStampConverterTest, FirstFrameIsAnchoredToTheClock) {
    SystemTime before = converter.GetFrameTime();
    EXPECT_EQ(ToFileTime(before), now) << "no frame yet: the clock's time";
    converter.Update(rtp);
    EXPECT_EQ(converter.GetFrameFileTime(), now);

    now += 1234 * kMs;  // the calendar form is of the frame time, not of the clock
    const SystemTime calendar = converter.GetFrameTime();
    const ipcapture::FrameTime host = converter.GetHostFrameTime();
    EXPECT_EQ(ToFileTime(calendar), now - 1234 * kMs);
    EXPECT_EQ(host.year, calendar.year);
    EXPECT_EQ(host.second, calendar.second);
    EXPECT_EQ(host.milliseconds, calendar.milliseconds);
}

TEST_F(TimeStampConverterTest, StartupAdvancesAtNinetyKilohertz) {
    converter.Update(rtp);
    const std::uint64_t anchor = converter.GetFrameFileTime();
    for (int i = 0; i < 10; ++i)
        Frame(0, 3000);  // the clock stands still: only the RTP clock moves
    EXPECT_EQ(converter.GetFrameFileTime(), anchor + 10 * 3000 * 111);
}

TEST_F(TimeStampConverterTest, RepeatedTimeStampsStayAtLeastOneMillisecondApart) {
    converter.Update(rtp);
    const std::uint64_t first = converter.GetFrameFileTime();
    Frame(0, 0);
    const std::uint64_t second = converter.GetFrameFileTime();
    Frame(0, 0);
    EXPECT_GE(second, first + kMs);
    EXPECT_GE(converter.GetFrameFileTime(), second + kMs);
}

TEST_F(TimeStampConverterTest, JumpOfMoreThanASecondDuringStartupReanchors) {
    converter.Update(rtp);
    for (int i = 0; i < 5; ++i)
        Frame(33 * kMs, 3000);
    Frame(40 * kMs, 90000 * 2);  // the camera's clock leaps 2 s ahead
    EXPECT_EQ(converter.GetFrameFileTime(), now);
}

TEST_F(TimeStampConverterTest, FallingBehindTheClockReanchors) {
    converter.Update(rtp);
    for (int i = 0; i < 5; ++i)
        Frame(33 * kMs, 3000);
    Frame(5 * kSecond, 3000);  // the stream stalled for 5 s
    EXPECT_EQ(converter.GetFrameFileTime(), now);
}

TEST_F(TimeStampConverterTest, AfterStartupFollowsTheLocalClockRate) {
    // The camera claims 3000 ticks (33.3 ms) per frame but frames really
    // arrive every 40 ms: after start-up the frame times follow the arrivals.
    converter.Update(rtp);
    for (int i = 0; i < 600; ++i)
        Frame(40 * kMs, 3000);
    const std::uint64_t before = converter.GetFrameFileTime();
    Frame(40 * kMs, 3000);
    const std::uint64_t step = converter.GetFrameFileTime() - before;
    EXPECT_GE(step, 30 * kMs);
    EXPECT_LE(step, 40 * kMs);
    EXPECT_GE(converter.GetFrameFileTime(), now) << "never behind the clock";
    EXPECT_LE(converter.GetFrameFileTime(), now + kSecond) << "lead stays bounded";
}

TEST_F(TimeStampConverterTest, FrameTimesIncreaseUnderJitter) {
    converter.Update(rtp);
    std::uint64_t previous = converter.GetFrameFileTime();
    // Bursty arrival: 0 ms, then 66 ms, alternating, 33 ms average.
    for (int i = 0; i < 400; ++i) {
        Frame((i % 2) ? 66 * kMs : 0, 3000);
        EXPECT_GT(converter.GetFrameFileTime(), previous) << "frame " << i;
        previous = converter.GetFrameFileTime();
    }
}

TEST_F(TimeStampConverterTest, ReplayCountsForwardFromTheStartAtNinetyKilohertz) {
    const std::uint64_t start = kReference - 3600 * kSecond;
    converter.StartReplay(start);
    EXPECT_FALSE(converter.IsLive());

    converter.Update(rtp);  // the first time stamp only sets the origin
    EXPECT_EQ(converter.GetFrameFileTime(), start);
    // Ten minutes of 30 fps video on the 90 kHz RTP clock.
    for (int i = 0; i < 30 * 600; ++i)
        Frame(0, 3000);
    EXPECT_EQ(converter.GetFrameFileTime(), start + 600 * kSecond)
        << "ten minutes of stream must cover ten minutes of frame time";

    const std::uint64_t reached = converter.GetFrameFileTime();
    converter.Update(rtp);  // repeated time stamp: a hair later, still in order
    EXPECT_EQ(converter.GetFrameFileTime(), reached + 33);
    converter.Update(rtp - 9000);  // a step back changes nothing
    EXPECT_EQ(converter.GetFrameFileTime(), reached + 33);
}

TEST_F(TimeStampConverterTest, ReplayOfOneTickStepsIsExact) {
    converter.StartReplay(kReference);
    converter.Update(rtp);
    for (int i = 0; i < 90000; ++i)
        Frame(0, 1);
    EXPECT_EQ(converter.GetFrameFileTime(), kReference + kSecond) << "rounding must not accumulate";
}

TEST_F(TimeStampConverterTest, ReplayRunsOnAcrossTheTimeStampWrap) {
    rtp = 0xFFFFFFFFu - 3000 * 5;  // five frames before the 32-bit wrap
    converter.StartReplay(kReference);
    converter.Update(rtp);
    for (int i = 0; i < 30; ++i)
        Frame(0, 3000);
    EXPECT_EQ(converter.GetFrameFileTime(), kReference + kSecond);
}

TEST_F(TimeStampConverterTest, ResetAndZeroStartReturnToLiveMode) {
    converter.StartReplay(kReference - kSecond);
    converter.StartReplay(0);
    EXPECT_TRUE(converter.IsLive());
    EXPECT_EQ(converter.GetFrameFileTime(), 0u);

    converter.StartReplay(kReference - kSecond);
    converter.Reset();
    EXPECT_TRUE(converter.IsLive());
    converter.Update(rtp);
    EXPECT_EQ(converter.GetFrameFileTime(), now);
}

}  // namespace
}  // namespace norvane
