// The camera channel base: the state lines a host reads, the hand-over of
// frames to the sink and edge storage, parameter changes, and the thread's
// start and stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "../../support/fake_driver.h"
#include "host/host_frames.h"
#include "media/camera_channel.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using namespace std::chrono_literals;

class TestChannel : public CBaseCameraChannel {
public:
    using CBaseCameraChannel::CBaseCameraChannel;
    ~TestChannel() override {
        releaseRun = true;
        Stop();
        // A thread given up on by Stop still runs this object's Run.
        for (int i = 0; i < 200 && running; ++i)
            std::this_thread::sleep_for(10ms);
    }

    std::uint32_t Run() override {
        running = true;
        ++runs;
        while (!StopEvent().Wait(10) || (ignoreStop && !releaseRun)) {
        }
        running = false;
        return 0;
    }
    bool SetMaxFrameRate(std::uint32_t) override {
        ++frameRateCalls;
        return frameRateResult;
    }
    bool SetResolution(std::uint32_t, std::uint32_t) override {
        ++resolutionCalls;
        return true;
    }
    void Interrupt() override { ++interrupts; }

    using CBaseCameraChannel::SendFrameCallback;
    using CBaseCameraChannel::SetCameraState;
    using CBaseCameraChannel::SetState;

    std::atomic<bool> running{false};
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> releaseRun{false};
    std::atomic<int> runs{0};
    std::atomic<int> interrupts{0};
    int frameRateCalls = 0;
    int resolutionCalls = 0;
    bool frameRateResult = true;
};

class Sink : public ipcapture::IVideoCaptureSink {
public:
    bool OnVideoFrame(ipcapture::IHostVideoFrame*) override {
        ++offered;
        if (throws)
            throw std::runtime_error("sink");
        return accept;
    }
    void OnCaptureStopped() override { ++stopped; }
    bool accept = true;
    bool throws = false;
    int offered = 0;
    int stopped = 0;
};

class EdgeStorage : public IEdgeStorageCallback {
public:
    void OnFrameTime(std::uint32_t channel, std::uint64_t time) override {
        lastChannel = channel;
        lastTime = time;
        ++frames;
        if (throws)
            throw std::runtime_error("edge");
    }
    void OnChannelStopped(std::uint32_t) override { ++stops; }
    std::uint32_t lastChannel = 0;
    std::uint64_t lastTime = 0;
    int frames = 0;
    int stops = 0;
    bool throws = false;
};

struct StateLineCase {
    const char* reason;
    std::uint32_t channelCount;
    std::uint32_t streamIndex;
    std::uint32_t stateWhenOffline;
    const char* offlineLine;
    std::uint8_t offlineLevel;
    const char* onlineLine;
};

class StateLines : public ::testing::TestWithParam<StateLineCase> {};

TEST_P(StateLines, OnlineThenOfflineWritesOneLineEach) {
    const StateLineCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    FakeDriver driver;
    driver.GetDeviceInfo().address = "10.1.2.3";
    driver.SetChannelCount(c.channelCount);
    Sink sink;
    TestChannel channel(2, &driver, &sink);
    STREAM_SETTINGS settings;
    settings.streamIndex = c.streamIndex;
    ASSERT_TRUE(channel.Start(&settings));
    driver.ClearLines();

    channel.SetCameraState(true);
    channel.SetCameraState(true);
    channel.SetState(c.stateWhenOffline);
    channel.SetCameraState(false);
    channel.SetCameraState(false);

    const auto lines = driver.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string("norvane::CBaseCameraChannel::SetCameraState: ") + c.onlineLine);
    EXPECT_EQ(lines[0].level, kLogInformation);
    EXPECT_EQ(lines[1].text, std::string("norvane::CBaseCameraChannel::SetCameraState: ") + c.offlineLine);
    EXPECT_EQ(lines[1].level, c.offlineLevel);
}

INSTANTIATE_TEST_SUITE_P(
    CameraChannel, StateLines,
    ::testing::Values(StateLineCase{"camera, recording stream, lost while connecting: name lower-cased", 1, 0,
                                    kChannelConnecting, "Signal was lost for camera 10.1.2.3", kLogError,
                                    "Camera 10.1.2.3 is online"},
                      StateLineCase{"video server names its channel; live suffix", 4, 1, kChannelStopped,
                                    "Video-server 10.1.2.3 (channel 2) is offline (Live). Channel was stopped",
                                    kLogInformation, "Video-server 10.1.2.3 (channel 2) is online (Live)"},
                      StateLineCase{"remote stream streaming when it failed", 1, 2, kChannelStreaming,
                                    "Camera 10.1.2.3 is offline or failed (Remote)", kLogError,
                                    "Camera 10.1.2.3 is online (Remote)"},
                      StateLineCase{"video server lost signal: lower-cased first letter", 2, 0, kChannelConnecting,
                                    "Signal was lost for video-server 10.1.2.3 (channel 2)", kLogError,
                                    "Video-server 10.1.2.3 (channel 2) is online"}));

TEST(CameraChannel, FrameHandOverReachesEdgeStorageOnlyWhenAccepted) {
    FakeDriver driver;
    Sink sink;
    EdgeStorage edge;
    TestChannel channel(3, &driver, &sink);
    channel.SetEdgeStorageCallback(&edge);
    fennocap::host::HostVideoFrame frame(kCodecH264, 16, "src");
    frame.SetTimestamp(ipcapture::FrameTime{2024, 2, 0, 29, 12, 30, 15, 250});

    EXPECT_TRUE(channel.SendFrameCallback(&frame));
    EXPECT_EQ(edge.frames, 1);
    EXPECT_EQ(edge.lastChannel, 3u);
    // 2024-02-29 12:30:15.250 UTC as 100-ns units since 1601.
    EXPECT_EQ(edge.lastTime, 133536834152500000ull);

    sink.accept = false;
    EXPECT_FALSE(channel.SendFrameCallback(&frame));
    EXPECT_EQ(edge.frames, 1) << "a refused frame is no frame time";

    EXPECT_FALSE(channel.SendFrameCallback(nullptr));
    EXPECT_EQ(sink.offered, 2);
}

TEST(CameraChannel, ExceptionsFromSinkAndEdgeStorageAreContained) {
    FakeDriver driver;
    Sink sink;
    EdgeStorage edge;
    TestChannel channel(0, &driver, &sink);
    channel.SetEdgeStorageCallback(&edge);
    fennocap::host::HostVideoFrame frame(kCodecH264, 16, "src");

    sink.throws = true;
    EXPECT_FALSE(channel.SendFrameCallback(&frame));
    EXPECT_EQ(edge.frames, 0);
    EXPECT_EQ(driver.CountContaining(
                  "norvane::CBaseCameraChannel::SendFrameCallback(): Unexpected exception, device 127.0.0.1:80"),
              1u);

    sink.throws = false;
    edge.throws = true;
    EXPECT_TRUE(channel.SendFrameCallback(&frame)) << "the sink took it; edge storage's failure is its own";
    EXPECT_EQ(driver.CountContaining("norvane::CBaseCameraChannel::Notify_SendFrameCallback: Unhandled exception in "
                                     "driver instance for device 127.0.0.1:80"),
              1u);
}

TEST(CameraChannel, ChangeParametersAppliesOnlyWhatChanged) {
    FakeDriver driver;
    Sink sink;
    TestChannel channel(0, &driver, &sink);
    STREAM_SETTINGS settings{0x7000 | 10, 50, 640, 360, 3, 0};
    ASSERT_TRUE(channel.Start(&settings));

    channel.ChangeParameters(&settings);
    EXPECT_EQ(channel.frameRateCalls, 0);
    EXPECT_EQ(channel.resolutionCalls, 0);

    STREAM_SETTINGS changed = settings;
    changed.frameRate = 0x7000 | 5;
    changed.width = 1280;
    changed.height = 720;
    channel.frameRateResult = false;
    channel.ChangeParameters(&changed);
    EXPECT_EQ(channel.frameRateCalls, 1);
    EXPECT_EQ(channel.resolutionCalls, 0) << "a refused frame rate stops the change";
    EXPECT_EQ(channel.Settings().frameRate, settings.frameRate);

    channel.frameRateResult = true;
    channel.ChangeParameters(&changed);
    EXPECT_EQ(channel.resolutionCalls, 1);
    EXPECT_EQ(channel.Settings().frameRate, changed.frameRate);
    EXPECT_EQ(channel.Settings().width, 1280u);
    EXPECT_EQ(channel.Settings().quality, 50u) << "nothing but rate and size changes";
}

TEST(CameraChannel, StartRunsTheThreadAndRestartStopsItFirst) {
    FakeDriver driver;
    Sink sink;
    TestChannel channel(0, &driver, &sink);
    STREAM_SETTINGS settings;
    ASSERT_TRUE(channel.Start(&settings));
    for (int i = 0; i < 200 && channel.runs < 1; ++i)
        std::this_thread::sleep_for(5ms);
    channel.SetCameraState(true);
    ASSERT_TRUE(channel.Start(&settings));
    for (int i = 0; i < 200 && channel.runs < 2; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(channel.runs, 2);
    EXPECT_EQ(channel.interrupts, 1);
    EXPECT_EQ(driver.CountContaining("Camera 127.0.0.1 is offline. Channel was stopped"), 1u);
    channel.Stop();
    EXPECT_FALSE(channel.running);
    EXPECT_EQ(channel.GetState(), kChannelStopped);
}

TEST(CameraChannel, ThreadThatWillNotStopIsReportedAfterTwiceTheTimeout) {
    FakeDriver driver;
    driver.GetDeviceInfo().timeout = 50;
    Sink sink;
    TestChannel channel(0, &driver, &sink);
    channel.ignoreStop = true;
    STREAM_SETTINGS settings;
    ASSERT_TRUE(channel.Start(&settings));
    for (int i = 0; i < 200 && !channel.running; ++i)
        std::this_thread::sleep_for(5ms);
    const auto before = std::chrono::steady_clock::now();
    channel.Stop();
    EXPECT_GE(std::chrono::steady_clock::now() - before, 90ms);
    const auto lines = driver.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text,
              "norvane::CBaseCameraChannel::StopThread: Video capture thread for camera 127.0.0.1 cannot be stopped "
              "and will be terminated now");
    EXPECT_EQ(lines.back().level, kLogWarning);
}

}  // namespace
}  // namespace norvane
