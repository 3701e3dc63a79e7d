// Camera audio into the host against the device emulator: the bytes handed
// over are the G.711 units the device sent, in order; the statuses the host
// hears; silence, its report and the recovery; the last part-second at stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_driver.h"
#include "audio/audio_capture_channel.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "fennocap/codec_tags.h"
#include "host/host_frames.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Records everything the channel delivers under one mutex, because callbacks arrive on the
// channel's thread while the test reads; each accessor returns a copy taken under the lock.
class AudioSink : public ipcapture::IAudioCaptureSink {
public:
    // Keeps the payload bytes, the size and the codec of each frame in arrival order; returning
    // true accepts every frame.
    bool OnAudioFrame(ipcapture::IHostFrame* frame) override {
        std::lock_guard<std::mutex> guard(mutex_);
        bytes_.insert(bytes_.end(), frame->GetData(), frame->GetData() + frame->GetDataSize());
        sizes_.push_back(frame->GetDataSize());
        codecs_.push_back(frame->GetCodec());
        return true;
    }
    void OnStatusChanged(uint32_t, uint32_t status) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(status);
    }
    Bytes Received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return bytes_;
    }
    std::vector<uint32_t> Sizes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return sizes_;
    }
    std::vector<uint32_t> Codecs() {
        std::lock_guard<std::mutex> guard(mutex_);
        return codecs_;
    }
    std::vector<uint32_t> Statuses() {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }

private:
    std::mutex mutex_;
    Bytes bytes_;
    std::vector<uint32_t> sizes_;
    std::vector<uint32_t> codecs_;
    std::vector<uint32_t> statuses_;
};

class AudioInput : public ::testing::Test {
protected:
    void SetUp() override {
        camsim::DeviceOptions options;
        options.auth = camsim::AuthMode::Digest;
        options.user = "admin";
        options.password = "pass";
        device_ = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device_->HttpPort();
        info.userName = "admin";
        info.password = "pass";
        info.timeout = 1500;
        info.reconnectTime = 3000;
        info.recursiveList = true;
        // The fake driver hands this connection data to the channel; the emulator's digest
        // credentials must match.
        driver_.SetDeviceInfo(info);
        driver_.SetFrameFactory(&factory_);
    }
    void TearDown() override {
        device_->Stop();
        // Zero outstanding frames means every frame the channel took from the factory was given
        // back.
        EXPECT_EQ(factory_.Outstanding(), 0u);
    }

    // The audio the device sent on the unicast path, unit after unit.
    Bytes Sent() {
        Bytes bytes;
        // Concatenates the units the emulator's media server recorded for the unicast path, so the
        // result can be compared byte for byte with what the sink received.
        for (const auto& unit : device_->Media().Server().SentUnits("ch0_unicast_firststream", 1))
            bytes.insert(bytes.end(), unit.bytes.begin(), unit.bytes.end());
        return bytes;
    }

    FakeDriver driver_;
    fennocap::host::RecordingFrameFactory factory_;
    std::unique_ptr<camsim::Device> device_;
};

TEST_F(AudioInput, DeliversTheDevicesAudioUnchangedAndStopsCleanly) {
    AudioSink sink;
    {
        CToviAudioCaptureChannel channel(&driver_, 0, 6, &sink, 0, [] { return std::uint16_t{255}; });
        // Each test starts from a different first port.
        channel.SetFirstPort(3980);
        ASSERT_TRUE(channel.Start());
        ASSERT_TRUE(WaitFor([&] { return sink.Sizes().size() >= 2; }, 10s));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(channel.Stop());
        EXPECT_EQ(channel.GetStatus(), 0u);
        EXPECT_EQ(channel.LastSessionSettings().path, "/ch0_unicast_firststream");
        EXPECT_EQ(channel.LastSessionSettings().mediaKind, 2u);
    }
    const Bytes received = sink.Received();
    const Bytes sent = Sent();
    // The device may send units after the stop that never reach the sink, so the received audio
    // only has to be a prefix of the sent audio.
    ASSERT_GE(sent.size(), received.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin())) << "the audio is the device's, in order";
    const std::vector<uint32_t> sizes = sink.Sizes();
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 8000u) << "whole seconds until the stop";
    EXPECT_GT(sizes.back(), 0u);
    EXPECT_LT(sizes.back(), 8000u) << "the stop hands over the part-second";
    for (uint32_t codec : sink.Codecs())
        EXPECT_EQ(codec, ipcapture::kCodecG711MuLaw);
    // Starting (1) and Running (2) come first, and the sequence ends at 0, the status GetStatus
    // reports after the stop.
    EXPECT_EQ(sink.Statuses(), (std::vector<uint32_t>{1, 2, 3, 0}));
    EXPECT_EQ(driver_.CountContaining("norvane::CBaseAudioRTSPChannel::SetDeviceState: Audio signal from camera "
                                      "127.0.0.1 is OK"),
              1u);
    EXPECT_EQ(driver_.CountContaining("Audio channel was stopped for camera 127.0.0.1"), 1u);
    EXPECT_EQ(device_->GetParameter("AudioIn.Ch0.enable").value_or(""), "yes");
}

TEST_F(AudioInput, SilenceIsReportedAndTheChannelComesBack) {
    AudioSink sink;
    CToviAudioCaptureChannel channel(&driver_, 0, 6, &sink, 0, [] { return std::uint16_t{255}; });
    channel.SetFirstPort(4020);
    ASSERT_TRUE(channel.Start());
    ASSERT_TRUE(WaitFor([&] { return !sink.Sizes().empty(); }, 10s));
    camsim::RtpFaults stall;
    stall.stall = true;
    // The stall fault keeps the RTP audio from arriving, which the channel reports as a lost
    // signal.
    device_->Media().Server().Faults().SetRtp(stall);
    // The channel sets itself up again at once, so the lost status is brief:
    // the line, written once, and the statuses the host heard show it.
    ASSERT_TRUE(
        WaitFor([&] { return driver_.CountContaining("Audio signal was lost for camera 127.0.0.1") == 1; }, 10s));
    const std::vector<uint32_t> heard = sink.Statuses();
    // 5 is SignalLost; it may be brief, so the test checks only that the host heard it.
    EXPECT_NE(std::find(heard.begin(), heard.end(), 5u), heard.end());
    const std::size_t before = sink.Sizes().size();
    device_->Media().Server().Faults().SetRtp(camsim::RtpFaults{});
    ASSERT_TRUE(WaitFor([&] { return sink.Sizes().size() > before; }, 15s));
    EXPECT_EQ(channel.GetStatus(), 2u);
    // Two OK lines: one for the first start and one for the recovery.
    EXPECT_EQ(driver_.CountContaining("Audio signal from camera 127.0.0.1 is OK"), 2u);
    channel.Stop();
    const std::vector<uint32_t> statuses = sink.Statuses();
    // Lost, then set up again: SignalLost -> Starting -> Running.
    const std::vector<uint32_t> recovery = {5, 1, 2};
    // The lost status must be followed directly by Starting and Running somewhere in the sequence,
    // not just appear before them.
    EXPECT_NE(std::search(statuses.begin(), statuses.end(), recovery.begin(), recovery.end()), statuses.end());
}

}  // namespace
}  // namespace norvane
