// A channel whose thread overstays its stop limit: the host's close returns
// on time, yet the channel lives until its thread has really ended, and the
// thread no longer calls the host once it was given up on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "driver/video_capture.h"
#include "host/device_parameters.h"
#include "media/camera_channel.h"
#include "support/fake_driver.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// What the test shares with channels that may outlive the test's view of them.
struct Witness {
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> touchedAfterRelease{0};
};

// Ignores its stop event until released, then still uses its own members and
// tells the host it stopped, as a real channel does when its blocking call
// finally returns.
class OverstayingChannel : public CBaseCameraChannel {
public:
    OverstayingChannel(IDriver* driver, ipcapture::IVideoCaptureSink* sink, std::shared_ptr<Witness> witness)
        : CBaseCameraChannel(0, driver, sink), witness_(std::move(witness)) {}
    ~OverstayingChannel() override {
        Stop();
        witness_->destroyed.fetch_add(1);
    }

    std::uint32_t Run() override {
        witness_->running.fetch_add(1);
        while (!witness_->release.load()) {
            std::this_thread::sleep_for(1ms);
        }
        rounds_ += 1;  // this object must still be alive here
        witness_->touchedAfterRelease.fetch_add(1);
        SetState(kChannelStopped);
        NotifyStopped();
        witness_->running.fetch_sub(1);
        return 0;
    }
    bool SetMaxFrameRate(std::uint32_t) override { return true; }
    bool SetResolution(std::uint32_t, std::uint32_t) override { return true; }
    void Interrupt() override {}

private:
    std::shared_ptr<Witness> witness_;
    std::uint64_t rounds_ = 0;
};

class CountingSink : public ipcapture::IVideoCaptureSink {
public:
    bool OnVideoFrame(ipcapture::IHostVideoFrame*) override { return true; }
    void OnCaptureStopped() override { stopped.fetch_add(1); }
    std::atomic<int> stopped{0};
};

class OverstayingCreator : public IVideoChannelCreator {
public:
    OverstayingCreator(IDriver& driver, std::shared_ptr<Witness> witness) : driver_(driver), witness_(witness) {}
    ICameraChannel* CreateVideoChannel(uint32_t, ipcapture::IVideoCaptureSink* sink, const STREAM_SETTINGS*) override {
        return new OverstayingChannel(&driver_, sink, witness_);
    }
    ICameraChannel* CreateAuxChannel(uint32_t, ipcapture::IVideoCaptureSink*) override { return nullptr; }
    IEdgeStorageHandler* CreateEdgeStorageHandler() override { return nullptr; }

private:
    IDriver& driver_;
    std::shared_ptr<Witness> witness_;
};

TEST(ChannelLifetimeTest, ThreadOverstayingItsStopLimitKeepsItsChannelButLeavesTheHostAlone) {
    fennocap::test::FakeDriver driver;
    driver.GetDeviceInfo().timeout = 50;  // stop limit: twice this
    auto witness = std::make_shared<Witness>();
    OverstayingCreator creator(driver, witness);
    CountingSink sink;
    fennocap::host::ChannelDescription description;
    fennocap::host::HostChannelParameters parameters(description);
    {
        CIPVideoCapture capture(&creator, 1);
        ASSERT_TRUE(capture.OpenChannel(0, &sink, &parameters));
        ASSERT_TRUE(fennocap::test::WaitFor([&] { return witness->running.load() == 1; }, 5s));

        const auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(capture.CloseChannel(0));
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the host's close is bounded";
        EXPECT_EQ(driver.CountContaining("Video capture thread for camera 127.0.0.1 cannot be stopped"), 1u);
        EXPECT_EQ(witness->destroyed.load(), 0) << "the channel was freed under its own thread";

        // The host may reopen the index while the old thread still runs.
        witness->release.store(false);
        ASSERT_TRUE(capture.OpenChannel(0, &sink, &parameters));
        ASSERT_TRUE(fennocap::test::WaitFor([&] { return witness->running.load() == 2; }, 5s));

        witness->release.store(true);
        ASSERT_TRUE(fennocap::test::WaitFor([&] { return witness->destroyed.load() == 1; }, 5s))
            << "the abandoned channel goes with its thread";
        ASSERT_TRUE(fennocap::test::WaitFor([&] { return witness->touchedAfterRelease.load() == 2; }, 5s));
        EXPECT_TRUE(fennocap::test::WaitFor([&] { return sink.stopped.load() == 1; }, 5s));
    }
    EXPECT_EQ(witness->destroyed.load(), 2);
    EXPECT_EQ(sink.stopped.load(), 1) << "only the channel that stopped in time tells the host";
}

}  // namespace
}  // namespace norvane
