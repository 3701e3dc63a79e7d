// Multicast reception against the device emulator. Multicast never leaves a
// private network namespace: the outer test starts this program again under
// `unshare -n`, where the inner tests bring loopback up with a multicast
// route and run; outside such a namespace the inner tests skip.
//
// Inside: a primary and a secondary video receiver and a primary and a plain
// audio receiver share one device stream, which the device sends once;
// datagrams for the group from another host are not taken as the device's.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_driver.h"
#include "audio/audio_multicast_channel.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "host/capture_file.h"
#include "host/host_frames.h"
#include "media/multicast_channel_rtsp.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using fennocap::test::WaitFor;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr const char* kInsideVariable = "FENNOCAP_IN_PRIVATE_NETWORK";

bool InsidePrivateNetwork() {
    return std::getenv(kInsideVariable) != nullptr;
}

TEST(MulticastNamespace, RunsTheMulticastTestsInAPrivateNetwork) {
    if (InsidePrivateNetwork())
        GTEST_SKIP() << "already inside";
    if (::geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root, unshare and ip for a private network namespace";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("unshare -n env ") + kInsideVariable + "=1 " + self +
                                " --gtest_filter='MulticastInside.*' --gtest_brief=1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

class AudioSink : public ipcapture::IAudioCaptureSink {
public:
    bool OnAudioFrame(ipcapture::IHostFrame* frame) override {
        std::lock_guard<std::mutex> guard(mutex_);
        bytes_.insert(bytes_.end(), frame->GetData(), frame->GetData() + frame->GetDataSize());
        ++frames_;
        return true;
    }
    void OnStatusChanged(uint32_t, uint32_t status) override {
        std::lock_guard<std::mutex> guard(mutex_);
        statuses_.push_back(status);
    }
    std::vector<uint32_t> Statuses() {
        std::lock_guard<std::mutex> guard(mutex_);
        return statuses_;
    }
    std::size_t Frames() {
        std::lock_guard<std::mutex> guard(mutex_);
        return frames_;
    }
    Bytes Received() {
        std::lock_guard<std::mutex> guard(mutex_);
        return bytes_;
    }

private:
    std::mutex mutex_;
    Bytes bytes_;
    std::vector<uint32_t> statuses_;
    std::size_t frames_ = 0;
};

// Sends RTP-looking datagrams to the group from 127.0.0.2, as another host
// on the network could.
void SendForeignDatagrams(const std::string& group, std::uint16_t port, int count) {
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, group.c_str(), &to.sin_addr);
    for (int i = 0; i < count; ++i) {
        Bytes datagram = {
            0x80, 0,   static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0xAB, 0xCD,
            0xEF, 0x01};
        datagram.insert(datagram.end(), 160, 0xEE);
        ::sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Bursts of consecutive numbers, each more than a second of audio:
        // taken for the device's, they would make whole frames.
        if (i % 60 == 59)
            std::this_thread::sleep_for(100ms);
    }
    ::close(sock);
}

class MulticastInside : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InsidePrivateNetwork())
            GTEST_SKIP() << "multicast runs only inside a private network namespace";
        // The route may be there already from an earlier test of this run.
        ASSERT_EQ(std::system("ip link set lo up && ip route replace 224.0.0.0/4 dev lo"), 0);
        camsim::DeviceOptions options;
        options.auth = camsim::AuthMode::Basic;
        options.user = "admin";
        options.password = "pass";
        device_ = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed("single-h264"), options);
        std::string error;
        ASSERT_TRUE(device_->Start(&error)) << error;
        for (FakeDriver* driver : {&primaryDriver_, &secondaryDriver_}) {
            DEVICE_INFO info;
            info.address = "127.0.0.1";
            info.port = device_->HttpPort();
            info.userName = "admin";
            info.password = "pass";
            info.timeout = 2000;
            info.reconnectTime = 4000;
            driver->SetDeviceInfo(info);
            driver->SetFrameFactory(&factory_);
        }
    }
    void TearDown() override {
        if (device_ != nullptr)
            device_->Stop();
        EXPECT_EQ(factory_.Outstanding(), 0u);
    }

    FakeDriver primaryDriver_;
    FakeDriver secondaryDriver_;
    fennocap::host::RecordingFrameFactory factory_;
    std::unique_ptr<camsim::Device> device_;
};

TEST_F(MulticastInside, ReceiversShareOneStreamThatTheDeviceSendsOnce) {
    fennocap::host::CaptureFileSink primaryVideo("", "primary");
    fennocap::host::CaptureFileSink secondaryVideo("", "secondary");
    AudioSink primaryAudio;
    AudioSink plainAudio;
    auto volume = [] {
        return std::uint16_t{255};
    };
    STREAM_SETTINGS settings;
    settings.codec = kVideoCodecH264;
    settings.streamIndex = kStreamRecording;
    settings.width = 640;
    settings.height = 360;
    settings.quality = 50;
    settings.frameRate = 0x7000 | 25;

    // The secondary receivers start first: they wait, changing nothing,
    // until the primary has switched the group on.
    CToviMulticastChannelRTSP secondary(&secondaryDriver_, 0, &secondaryVideo, 0, false);
    CToviAudioRTSPMulticastChannel plain(&secondaryDriver_, 0, 2, &plainAudio, 0, volume, false);
    ASSERT_TRUE(secondary.Start(&settings));
    ASSERT_TRUE(plain.Start());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(secondaryVideo.Counters().frames, 0u);

    CToviMulticastChannelRTSP primary(&primaryDriver_, 0, &primaryVideo, kChannelCodecH264, true);
    CToviAudioRTSPMulticastChannel primaryInput(&primaryDriver_, 0, 1, &primaryAudio, 0, volume, true);
    ASSERT_TRUE(primary.Start(&settings));
    ASSERT_TRUE(primaryInput.Start());

    ASSERT_TRUE(WaitFor(
        [&] {
            return primaryVideo.Counters().frames >= 50 && secondaryVideo.Counters().frames >= 50 &&
                   primaryAudio.Frames() >= 2 && plainAudio.Frames() >= 2;
        },
        30s));
    const std::string group = device_->GetParameter("Server.RTSP.S0.RTP0.address").value_or("");
    const auto port =
        static_cast<std::uint16_t>(std::stoi(device_->GetParameter("Server.RTSP.S0.RTP0.port").value_or("0")));
    // The audio track travels two ports above the video.
    SendForeignDatagrams(group, static_cast<std::uint16_t>(port + 2), 180);
    const std::size_t audioBefore = plainAudio.Frames();
    ASSERT_TRUE(WaitFor([&] { return plainAudio.Frames() >= audioBefore + 2; }, 10s));

    primaryInput.Stop();
    plain.Stop();
    primary.Stop();
    secondary.Stop();

    EXPECT_EQ(primary.GetState(), kChannelStopped);
    EXPECT_EQ(device_->GetParameter("Server.RTSP.S0.RTP0.includeaudio").value_or(""), "yes");
    const auto totals = device_->Media().Server().SentTotals();
    const auto video = totals.find("ch0_multicast_firststream#0");
    ASSERT_NE(video, totals.end());
    // One stream: about as many units as the longer receiver got, not the sum.
    const std::uint64_t most = std::max(primaryVideo.Counters().frames, secondaryVideo.Counters().frames);
    EXPECT_LE(video->second, most + 50) << "the device sent the stream once";
    for (AudioSink* sink : {&primaryAudio, &plainAudio}) {
        const Bytes received = sink->Received();
        const Bytes foreign(160, 0xEE);
        EXPECT_EQ(std::search(received.begin(), received.end(), foreign.begin(), foreign.end()), received.end())
            << "another host's datagrams are not the device's audio";
    }
}

TEST_F(MulticastInside, AGroupThatGoesSilentIsReportedAndJoinedAgain) {
    fennocap::host::CaptureFileSink video("", "video");
    AudioSink audio;
    STREAM_SETTINGS settings;
    settings.codec = kVideoCodecH264;
    settings.width = 640;
    settings.height = 360;
    settings.quality = 50;
    settings.frameRate = 0x7000 | 25;
    CToviMulticastChannelRTSP channel(&primaryDriver_, 0, &video, kChannelCodecH264, true);
    CToviAudioRTSPMulticastChannel input(
        &primaryDriver_, 0, 1, &audio, 0, [] { return std::uint16_t{255}; }, true);
    ASSERT_TRUE(channel.Start(&settings));
    ASSERT_TRUE(input.Start());
    ASSERT_TRUE(WaitFor([&] { return video.Counters().frames >= 25 && audio.Frames() >= 1; }, 20s));

    camsim::RtpFaults stall;
    stall.stall = true;
    device_->Media().Server().Faults().SetRtp(stall);
    // Video: signal loss after the reconnect time (4 s); audio: after the
    // first time-out (2 s), reported once.
    ASSERT_TRUE(WaitFor([&] { return primaryDriver_.CountContaining("Signal was lost") == 1; }, 15s));
    // The channel joins again at once and counts as running while it waits
    // for data: the loss shows in the line, written once, and in the statuses.
    ASSERT_TRUE(WaitFor(
        [&] { return primaryDriver_.CountContaining("Audio signal was lost for camera 127.0.0.1") == 1; }, 10s));
    const std::vector<uint32_t> statuses = audio.Statuses();
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), 5u), statuses.end());

    device_->Media().Server().Faults().SetRtp(camsim::RtpFaults{});
    const std::uint64_t frames = video.Counters().frames;
    const std::size_t seconds = audio.Frames();
    ASSERT_TRUE(WaitFor([&] { return video.Counters().frames > frames + 25 && audio.Frames() > seconds; }, 20s));
    EXPECT_EQ(input.GetStatus(), 2u);
    EXPECT_EQ(channel.GetState(), kChannelStreaming);
    input.Stop();
    channel.Stop();
}

}  // namespace
}  // namespace norvane
