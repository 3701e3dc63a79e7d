// A host that stalls inside its frame callback while it destroys the driver:
// the driver gives up on the channel's thread that delivers frames at its
// stop limit and is freed, but that thread runs on once the host lets go of
// it (here with an exception, which the driver answers with a log line).
// From then on it must touch neither the freed driver object
// (AddressSanitizer reports any use) nor the host's log sink.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "camsim/device.h"
#include "driver/korvex_driver.h"
#include "host/device_parameters.h"
#include "host/host_frames.h"
#include "host/host_log_sink.h"
#include "host/host_sinks.h"
#include "support/thread_count.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using fennocap::test::ThreadCount;
using fennocap::test::WaitFor;

TEST(AbandonedChannel, ThreadGivenUpOnOutlivesTheDriverWithoutTouchingItOrTheHost) {
    camsim::DeviceOptions options;
    options.auth = camsim::AuthMode::Digest;
    options.user = "admin";
    options.password = "camsim-pass";
    camsim::Device device(camsim::Profile::LoadNamed("single-h264"), options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const std::size_t threadsBefore = ThreadCount();

    fennocap::host::DeviceDescription description;
    description.port = device.HttpPort();
    description.user = "admin";
    description.password = "camsim-pass";
    description.model = "NV-4100";
    description.driverParameters = {{1, "0"}};
    fennocap::host::HostDeviceParameters parameters(description);
    fennocap::host::RecordingLogSink log;
    fennocap::host::RecordingFrameFactory factory;
    fennocap::host::RecordingVideoSink sink;
    sink.SetKeepFrames(false);
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    sink.SetObserver([&](const fennocap::host::RecordedVideoFrame&) {
        inside.store(true);
        // The stalled host, which then fails the call: the driver's answer
        // to that is a log line. Bounded so that a broken run still ends.
        WaitFor([&] { return release.load(); }, 120s, 5ms);
        left.store(true);
        throw std::runtime_error("the host failed late");
    });

    auto driver = std::make_unique<CKorvexDriver>();
    ASSERT_TRUE(driver->Open(&log, &factory, &parameters));
    fennocap::host::ChannelDescription channel;
    channel.codec = kVideoCodecH264;
    channel.frameRate = 0x7000 | 25;
    fennocap::host::HostChannelParameters channelParameters(channel);
    ASSERT_TRUE(driver->GetVideoCapture()->OpenChannel(0, &sink, &channelParameters));
    ASSERT_TRUE(WaitFor([&] { return inside.load(); }, 30s)) << "no frame reached the host";

    const auto closing = std::chrono::steady_clock::now();
    driver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 60s) << "destroying the driver is bounded";
    const std::size_t linesAfterClose = log.Lines().size();
    const std::uint64_t framesAfterClose = sink.FramesOffered();

    release.store(true);
    // The observer reads this test's locals: it must be done with them before
    // the test returns, whatever other threads do to the count below.
    ASSERT_TRUE(WaitFor([&] { return left.load(); }, 30s));
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() <= threadsBefore; }, 30s))
        << ThreadCount() << " threads, " << threadsBefore << " before the driver opened";
    EXPECT_EQ(log.Lines().size(), linesAfterClose)
        << "a line reached the host after the driver was destroyed: " << log.Lines().back().text;
    EXPECT_EQ(sink.FramesOffered(), framesAfterClose) << "a frame reached the host after the driver was destroyed";
}

}  // namespace
}  // namespace norvane
