// The RTSP video channels against the device emulator: frames equal to the
// access units the device sent, for every codec and over UDP or interleaved
// in the RTSP connection; silence and its recovery; RTP from another host;
// busy client ports; a host that refuses frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../support/fake_driver.h"
#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "camsim/media/media_server.h"
#include "driver/collaborators.h"
#include "host/host_frames.h"
#include "host/host_sinks.h"
#include "media/h264_channel_rtsp.h"
#include "media/mjpeg_channel_rtsp.h"
#include "media/mpeg_channel_rtsp.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

using fennocap::test::WaitFor;

// NAL units of an Annex B stream without start codes.
std::vector<Bytes> NalUnits(const Bytes& stream) {
    // Records the offset just past each 00 00 01 start code, and the skip of two resumes the scan
    // after the code so its bytes are not matched again. Example: 00 00 00 01 65 matches at index
    // 1 and records a unit start at 4.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<Bytes> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        // A unit runs up to the next start code, and the last one runs to the end of the stream.
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        // Trailing zeros are cut so that the leading zero of a four-byte start code does not stay
        // in the previous unit. Example: 00 00 01 09 10 00 00 00 01 67 yields the units 09 10 and
        // 67.
        while (end > starts[n] && stream[end - 1] == 0)
            --end;
        units.emplace_back(stream.begin() + starts[n], stream.begin() + end);
    }
    return units;
}

// What of a frame must equal the device's unit, per codec: H.264 without the
// parameter sets put in front of key frames and the trailing delimiter; JPEG
// from the scan on (the headers are rebuilt from the RTP header); MPEG-4
// without the configuration put in front of I-VOPs.
Bytes Comparable(std::uint32_t codec, const Bytes& bytes, bool fromHost) {
    // The kept units are written back with three-byte start codes, so a host frame and a device
    // unit compare equal even when their start codes differ in length.
    if (codec == kVideoCodecH264) {
        std::vector<Bytes> units = NalUnits(bytes);
        if (fromHost) {
            EXPECT_FALSE(units.empty());
            // The last unit is dropped only from host frames, and only when its type (the low five
            // bits of its first byte) is 9, the delimiter; device units are compared as they were
            // sent.
            if (!units.empty() && (units.back()[0] & 0x1F) == 9)
                units.pop_back();
        }
        Bytes out;
        for (const Bytes& unit : units) {
            const int type = unit[0] & 0x1F;
            // Types 7 and 8 are the sequence and picture parameter sets, which are left out on
            // both sides.
            if (type == 7 || type == 8)
                continue;
            out.insert(out.end(), {0, 0, 1});
            out.insert(out.end(), unit.begin(), unit.end());
        }
        return out;
    }
    if (codec == kVideoCodecMJPEG) {
        // Finds the FF DA start-of-scan marker and skips its segment. The length field counts its
        // own two bytes, so the data begins at i + 2 + length. Example: FF DA at 100 with length
        // 12 gives data from 114, and min keeps that start inside the buffer.
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
                const std::size_t length = (bytes[i + 2] << 8) | bytes[i + 3];
                return Bytes(bytes.begin() + std::min(bytes.size(), i + 2 + length), bytes.end());
            }
        }
        // With no scan marker the result is empty, which the caller's non-empty check on the first
        // frame reports.
        return {};
    }
    // MPEG-4: from the VOP start code on.
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // 00 00 01 B6 starts a VOP, so any configuration in front of it is cut off.
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6) {
            return Bytes(bytes.begin() + i, bytes.end());
        }
    }
    return {};
}

// Starts the emulator from a named profile with digest authentication, then gives the fake driver
// the emulator's HTTP port and the same credentials, so channels built on the driver stream from
// it. Frames come from the recording factory and go to the recording sink.
struct Rig {
    explicit Rig(const char* profile, std::uint32_t reconnectMs = 15000) {
        camsim::DeviceOptions options;
        options.auth = camsim::AuthMode::Digest;
        options.user = "admin";
        options.password = "camsim-pass";
        device = std::make_unique<camsim::Device>(camsim::Profile::LoadNamed(profile), options);
        std::string error;
        // A failed start is only recorded here; each test asserts started before it uses the
        // device.
        started = device->Start(&error);
        EXPECT_TRUE(started) << error;
        DEVICE_INFO info;
        info.address = "127.0.0.1";
        info.port = device->HttpPort();
        info.userName = "admin";
        info.password = "camsim-pass";
        info.timeout = 3000;
        // The reconnect time the silence test measures against; 15000 ms by default.
        info.reconnectTime = reconnectMs;
        driver.SetDeviceInfo(info);
        driver.SetFrameFactory(&factory);
        // The driver offers as many channels as the profile defines.
        driver.SetChannelCount(static_cast<std::uint32_t>(device->GetProfile().channels.size()));
    }
    // The emulator's media server, which the tests use to read its requests and sent units and to
    // set faults.
    camsim::MediaServer& Server() { return device->Media().Server(); }

    std::unique_ptr<camsim::Device> device;
    bool started = false;
    FakeDriver driver;
    fennocap::host::RecordingFrameFactory factory;
    fennocap::host::RecordingVideoSink sink;
};

// Any codec other than MJPEG and MPEG-4 gets an H.264 channel.
std::unique_ptr<CCommonChannelRTSP> MakeChannel(std::uint32_t codec, Rig& rig, std::uint32_t channel) {
    switch (codec) {
        case kVideoCodecMJPEG:
            return std::make_unique<CMJPEGChannelRTSP>(&rig.driver, channel, &rig.sink);
        case kVideoCodecMPEG4:
            return std::make_unique<CMPEGChannelRTSP>(&rig.driver, channel, &rig.sink);
        default:
            return std::make_unique<CH264ChannelRTSP>(&rig.driver, channel, &rig.sink);
    }
}

// One parameter row: the profile and channel to capture, the stream index, the emulator path whose
// sent units are compared, the codec tag and source name every frame must carry, and how many
// frames to wait for.
struct CodecCase {
    const char* reason;
    const char* profile;
    std::uint32_t codec;
    std::uint32_t channel;
    std::uint32_t streamIndex;
    const char* path;
    std::uint32_t tag;
    const char* sourceName;
    std::size_t frames;
    // RTPMode of the settings file the driver reads (none: no file, UDP).
    const char* rtpMode = nullptr;
};

// The settings file beside the host program, in a directory of its own that
// the driver is told is the program's.
struct SettingsFile {
    // With no RTP mode nothing is written and the module path is left unchanged. If mkdtemp fails,
    // directory stays empty, so no file is written and the destructor removes nothing.
    SettingsFile(FakeDriver& driver, const char* rtpMode) {
        if (rtpMode == nullptr)
            return;
        char pattern[] = "/tmp/fennocap-settings-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        directory = pattern;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the driver is pointed at the directory.
        std::ofstream(directory + "/Fennocap.xml") << "<?xml version=\"1.0\"?>\n<Configuration><Default><RTPMode>"
                                                   << rtpMode << "</RTPMode></Default></Configuration>\n";
        driver.SetModulePath(directory + "/");
    }
    ~SettingsFile() {
        // Removes only a directory that this object created.
        if (!directory.empty())
            std::system(("rm -rf " + directory).c_str());
    }
    std::string directory;
};

// The SETUP requests' Transport lines, as the device received them.
std::vector<std::string> SetupTransports(Rig& rig) {
    std::vector<std::string> transports;
    for (const auto& request : rig.Server().Requests()) {
        const std::size_t at = request.text.find("Transport: ");
        if (request.method == "SETUP" && at != std::string::npos)
            transports.push_back(request.text.substr(at, request.text.find("\r\n", at) - at));
    }
    return transports;
}

class ChannelFrames : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ChannelFrames, EqualTheUnitsTheDeviceSent) {
    const CodecCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    Rig rig(c.profile);
    ASSERT_TRUE(rig.started);
    SettingsFile settingsFile(rig.driver, c.rtpMode);
    // With a settings file the channel comes from the driver's maker, which
    // gives it the file's RTP mode.
    std::unique_ptr<CCommonChannelRTSP> channel =
        c.rtpMode == nullptr ? MakeChannel(c.codec, rig, c.channel)
                             : std::unique_ptr<CCommonChannelRTSP>(dynamic_cast<CCommonChannelRTSP*>(
                                   MakeUnicastVideoChannel(rig.driver, c.codec, c.channel, &rig.sink)));
    // The dynamic_cast gives null when the maker returns another type, and that fails here.
    ASSERT_NE(channel, nullptr);
    STREAM_SETTINGS settings{0x7000 | 25, 50, 0, 0, c.codec, c.streamIndex};
    ASSERT_TRUE(channel->Start(&settings));
    // Waits up to 20 s for the row's frame count; on failure the message shows how many frames
    // arrived.
    ASSERT_TRUE(WaitFor([&] { return rig.sink.FramesAccepted() >= c.frames; }, 20s))
        << rig.sink.FramesAccepted() << " frames";
    // Stopping first means the frame list no longer grows while it is compared.
    channel->Stop();
    EXPECT_EQ(channel->GetState(), kChannelStopped);

    const auto frames = rig.sink.Frames();
    const auto sent = rig.Server().SentUnits(c.path);
    ASSERT_FALSE(sent.empty());
    // Match the first frame, then every following frame is the next unit.
    const Bytes first = Comparable(c.codec, frames[0].data, true);
    ASSERT_FALSE(first.empty());
    // sent.size() means no sent unit has been matched yet.
    std::size_t offset = sent.size();
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (Comparable(c.codec, sent[i].bytes, false) == first) {
            offset = i;
            break;
        }
    }
    ASSERT_LT(offset, sent.size()) << "first frame is none the device sent";
    // Only frames that have a matching sent unit are compared; frames past the end of the device's
    // list are not checked.
    for (std::size_t i = 0; i < frames.size() && offset + i < sent.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(Comparable(c.codec, frames[i].data, true), Comparable(c.codec, sent[offset + i].bytes, false));
        // A frame may carry another codec tag only when it is a key frame.
        EXPECT_TRUE(frames[i].codec == c.tag || frames[i].keyFrame) << frames[i].codec;
        EXPECT_EQ(frames[i].sourceName, c.sourceName);
        EXPECT_GT(frames[i].width, 0u);
    }
    EXPECT_TRUE(frames[0].keyFrame) << "a stream starts at a key frame";
    // Zero outstanding means every frame the factory made was handed back.
    EXPECT_EQ(rig.factory.Outstanding(), 0u);
    // Over the run the channel went online once and offline once, and the sink was stopped once.
    EXPECT_EQ(rig.driver.CountContaining(" is online"), 1u);
    EXPECT_EQ(rig.driver.CountContaining(" is offline"), 1u);
    EXPECT_EQ(rig.sink.StopCount(), 1u);

    const std::vector<std::string> transports = SetupTransports(rig);
    ASSERT_FALSE(transports.empty());
    // Over UDP the client names its own ports in the SETUP request.
    if (c.rtpMode == nullptr) {
        EXPECT_NE(transports.front().find(";client_port="), std::string::npos) << transports.front();
    } else {
        // The server names the channel in its reply; the client asks for no
        // ports and binds none.
        EXPECT_EQ(transports.front(), "Transport: RTP/AVP/TCP;unicast");
        EXPECT_EQ(channel->LastTransport(), kRtpInterleaved);
        EXPECT_EQ(channel->LastSessionSettings().clientRtpPort, 0u);
        // Each accepted frame took at least one packet, so the packet count is at least the frame
        // count.
        EXPECT_GE(channel->PacketsAccepted(), c.frames);
    }
}

// Each row runs EqualTheUnitsTheDeviceSent once. The last two rows add an RTP mode, so their
// channel comes through the settings file and is carried interleaved.
INSTANTIATE_TEST_SUITE_P(
    Capture, ChannelFrames,
    ::testing::Values(CodecCase{"H.264 live stream of a camera", "single-h264", kVideoCodecH264, 0, kStreamLive,
                                "ch0_unicast_secondstream", kCodecH264, "Fennocap::LiveStream", 50},
                      CodecCase{"MPEG-4 on a video server (Server.RTSP.S0.Ch form, asterisk groups)",
                                "video-server-4ch", kVideoCodecMPEG4, 0, kStreamRecording, "ch0_unicast_firststream",
                                kCodecMpeg4, "Fennocap::RecStream", 50},
                      CodecCase{"MJPEG switched on where MPEG-4 was selected", "video-server-4ch", kVideoCodecMJPEG, 1,
                                kStreamRecording, "ch1_unicast_firststream", kCodecJpeg, "Fennocap::RecStream", 20},
                      CodecCase{"H.264 interleaved in the RTSP connection (RTPoverRTSP)", "single-h264",
                                kVideoCodecH264, 0, kStreamLive, "ch0_unicast_secondstream", kCodecH264,
                                "Fennocap::LiveStream", 50, "RTPoverRTSP"},
                      CodecCase{"MJPEG over TCP, which is carried interleaved too (RTPoverTCP)", "video-server-4ch",
                                kVideoCodecMJPEG, 1, kStreamRecording, "ch1_unicast_firststream", kCodecJpeg,
                                "Fennocap::RecStream", 20, "RTPoverTCP"}));

TEST(CaptureChannel, SilenceReconnectsAtHalfAndReportsSignalLossOnceAfterTheWhole) {
    // The reconnect time; the test expects a new session after d/2 and the signal-loss report
    // after d.
    constexpr std::uint32_t d = 2000;
    Rig rig("single-h264", d);
    ASSERT_TRUE(rig.started);
    CH264ChannelRTSP channel(&rig.driver, 0, &rig.sink);
    STREAM_SETTINGS settings{0x7000 | 25, 50, 640, 360, 3, kStreamLive};
    ASSERT_TRUE(channel.Start(&settings));
    ASSERT_TRUE(WaitFor([&] { return rig.sink.FramesAccepted() >= 10; }, 15s));
    // Counts PLAY requests received by the server; each new session sends one.
    const auto plays = [&] {
        auto requests = rig.Server().Requests();
        return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "PLAY"; });
    };
    ASSERT_EQ(plays(), 1);

    // Stalls the server's RTP so that frames stop while the RTSP side stays up.
    camsim::RtpFaults stall;
    stall.stall = true;
    rig.Server().Faults().SetRtp(stall);
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return plays() >= 2; }, 10s)) << "no new session after d/2";
    const auto reconnected = std::chrono::steady_clock::now() - stalled;
    // With d = 2000 the new PLAY may come no earlier than 900 ms after the stall; the 100 ms
    // allows for timing slack.
    EXPECT_GE(reconnected, std::chrono::milliseconds(d / 2 - 100));
    ASSERT_TRUE(
        WaitFor([&] { return rig.driver.CountContaining("Signal was lost for camera 127.0.0.1 (Live)") > 0; }, 10s));
    const auto lost = std::chrono::steady_clock::now() - stalled;
    // Signal loss may be reported no earlier than 1900 ms after the stall.
    EXPECT_GE(lost, std::chrono::milliseconds(d - 100));
    // Waits one more full d so that a second report would appear before the count below.
    std::this_thread::sleep_for(std::chrono::milliseconds(d));
    EXPECT_EQ(rig.driver.CountContaining("Signal was lost"), 1u) << "reported once, however long it lasts";
    EXPECT_GE(plays(), 3) << "reconnects go on";

    const std::uint64_t before = rig.sink.FramesAccepted();
    // Clearing the faults restarts RTP; the channel must then deliver ten more frames.
    rig.Server().Faults().SetRtp(camsim::RtpFaults{});
    ASSERT_TRUE(WaitFor([&] { return rig.sink.FramesAccepted() >= before + 10; }, 10s));
    // Two online reports: the first start and the recovery.
    EXPECT_EQ(rig.driver.CountContaining("Camera 127.0.0.1 is online (Live)"), 2u);
    EXPECT_EQ(channel.GetState(), kChannelStreaming);
    std::printf("reconnect after %lld ms, signal loss after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(reconnected).count()),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lost).count()));
    channel.Stop();
}

TEST(CaptureChannel, RtpFromAnotherHostIsIgnored) {
    Rig rig("single-h264", 4000);
    ASSERT_TRUE(rig.started);
    camsim::RtpFaults other;
    other.sourceAddress = "127.0.0.2";
    rig.Server().Faults().SetRtp(other);
    CH264ChannelRTSP channel(&rig.driver, 0, &rig.sink);
    STREAM_SETTINGS settings{0x7000 | 25, 50, 640, 360, 3, kStreamLive};
    ASSERT_TRUE(channel.Start(&settings));
    // Waiting until the device has sent units makes the zero counts below follow real traffic.
    ASSERT_TRUE(WaitFor([&] { return !rig.Server().SentUnits("ch0_unicast_secondstream").empty(); }, 10s));
    // Gives the packets a second to arrive before the counts are read.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(channel.PacketsAccepted(), 0u);
    EXPECT_EQ(rig.sink.FramesOffered(), 0u);
    channel.Stop();
}

// Binds the four ports from `first` on; empty when one of them is taken.
std::vector<int> HoldPorts(std::uint16_t first) {
    // Binds UDP sockets on every interface. On the first failure it closes the port that failed
    // and every port already held, then returns empty, so the caller holds either all four ports
    // or none.
    std::vector<int> held;
    for (std::uint16_t port = first; port < first + 4; ++port) {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            for (int h : held)
                ::close(h);
            return {};
        }
        held.push_back(s);
    }
    return held;
}

TEST(CaptureChannel, BusyPortsAreSkipped) {
    Rig rig("single-h264");
    ASSERT_TRUE(rig.started);
    // Two pairs bound by someone else; the next RTP port bound by the channel
    // but already receiving a stream from the device's address. The search
    // starts away from 3556 so that channels of tests running alongside do
    // not take these ports.
    std::uint16_t first = 0;
    std::vector<int> held;
    // Tries 4300, 4310 and so on up to 4490 until four consecutive ports bind; first is left at
    // the start of the held block.
    for (std::uint16_t candidate = 4300; candidate < 4500 && held.empty(); candidate += 10) {
        held = HoldPorts(candidate);
        first = candidate;
    }
    ASSERT_FALSE(held.empty()) << "no four free ports";
    // Cleared after the wait below, which makes the sender leave its loop early.
    std::atomic<bool> sending{true};
    // Sends one 16-byte RTP packet every 20 ms to first + 4 from loopback, at most 2000 of them,
    // so that port is already receiving a stream when the channel reaches it.
    std::thread sender([&] {
        int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(first + 4);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::uint8_t rtp[16] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 0x09, 0x10, 0, 0};
        for (int i = 0; i < 2000 && sending; ++i) {
            // Only byte 3, the low byte of the RTP sequence number, changes from packet to packet.
            rtp[3] = static_cast<std::uint8_t>(i);
            ::sendto(s, rtp, sizeof rtp, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(20ms);
        }
        ::close(s);
    });
    CH264ChannelRTSP channel(&rig.driver, 0, &rig.sink);
    // The channel's port search starts at the held block.
    channel.SetFirstPort(first);
    STREAM_SETTINGS settings{0x7000 | 25, 50, 640, 360, 3, kStreamLive};
    ASSERT_TRUE(channel.Start(&settings));
    // The result is kept rather than asserted, so that the sender is joined and the ports are
    // closed first. An assert returning with the thread still joinable would end in
    // std::terminate.
    const bool streaming = WaitFor([&] { return rig.sink.FramesAccepted() >= 5; }, 15s);
    sending = false;
    sender.join();
    for (int s : held)
        ::close(s);
    ASSERT_TRUE(streaming);
    // first to first + 3 are the two held pairs and first + 4 is busy with the foreign stream, so
    // the RTP port must be first + 6 or higher. Example: with first = 4300, RTP uses an even port
    // of at least 4306 and RTCP the port above it.
    EXPECT_GE(channel.LastSessionSettings().clientRtpPort, first + 6);
    EXPECT_EQ(channel.LastSessionSettings().clientRtpPort % 2, 0);
    EXPECT_EQ(channel.LastSessionSettings().clientRtcpPort, channel.LastSessionSettings().clientRtpPort + 1);
    channel.Stop();
}

TEST(CaptureChannel, RefusedFramesAreReturnedAndNeverBringTheChannelOnline) {
    Rig rig("single-h264", 4000);
    ASSERT_TRUE(rig.started);
    // The sink refuses every frame it is offered.
    rig.sink.SetAccept(false);
    CH264ChannelRTSP channel(&rig.driver, 0, &rig.sink);
    STREAM_SETTINGS settings{0x7000 | 25, 50, 640, 360, 3, kStreamLive};
    ASSERT_TRUE(channel.Start(&settings));
    ASSERT_TRUE(WaitFor([&] { return rig.sink.FramesOffered() >= 5; }, 15s));
    channel.Stop();
    EXPECT_EQ(rig.sink.FramesAccepted(), 0u);
    // A channel whose frames were all refused never reports itself online.
    EXPECT_EQ(rig.driver.CountContaining(" is online"), 0u);
    EXPECT_EQ(rig.factory.Outstanding(), 0u) << "every refused frame went back to the host";
}

}  // namespace
}  // namespace norvane
