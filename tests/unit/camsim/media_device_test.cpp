// The device's media side: what its RTSP paths serve follows its parameter
// tree, ports are published there, and they survive a restart.

#include <gtest/gtest.h>

#include <algorithm>

#include "camsim/device.h"
#include "camsim/media/device_media.h"
#include "media_test_client.h"

namespace camsim {
namespace {

using namespace std::chrono_literals;

// Each call opens its own RTSP client. It returns the SDP body on 200, and otherwise "status N",
// where N is 0 when no reply came, so a test can compare a single string.
std::string Describe(Device& device, const std::string& path) {
    test::RtspTestClient client(device.Media().Server().Port());
    auto reply = client.Request("DESCRIBE", device.Media().Server().Url(path));
    if (!reply || reply->status != 200)
        return "status " + std::to_string(reply ? reply->status : 0);
    return reply->body;
}

// Reads a URL from the parameter tree and reduces it to the server path with UriPath. A missing
// parameter gives an empty path.
std::string PathOf(Device& device, const std::string& key) {
    return UriPath(device.GetParameter(key).value_or(""));
}

TEST(DeviceMedia, PathsFollowTheParameterTree) {
    Profile profile = Profile::LoadNamed("single-h264");
    profile.talkbackPort = 1;  // the device offers a TCP talk-back port
    DeviceOptions options;
    options.auth = AuthMode::None;
    Device device(profile, options);
    std::string error;
    ASSERT_TRUE(device.Start(&error)) << error;
    const uint16_t port = device.Media().Server().Port();
    // The RTSP port the server actually bound is written back into the parameter tree.
    EXPECT_EQ(device.GetParameter("Server.RTSP.S0.port"), std::to_string(port));
    const std::string unicast = PathOf(device, "Server.RTSP.S0.Unicast.RTP0.url");
    const std::string multicast = PathOf(device, "Server.RTSP.S0.RTP0.url");
    ASSERT_FALSE(unicast.empty());

    std::string sdp = Describe(device, unicast);
    EXPECT_NE(sdp.find("a=rtpmap:96 H264/90000"), std::string::npos) << sdp;
    // This is checked before audio is enabled, so the DESCRIBE after SetParameter shows that the
    // SDP is built from the tree on each request.
    EXPECT_EQ(sdp.find("m=audio"), std::string::npos) << "audio input still disabled";

    ASSERT_TRUE(device.SetParameter("AudioIn.Ch0.enable", "yes"));
    // Enabling the input adds an audio track with payload type 0 without a restart.
    EXPECT_NE(Describe(device, unicast).find("a=rtpmap:0 PCMU/8000"), std::string::npos) << "the profile's µ-law";
    // Changing the codec parameter alone switches the described track to payload type 8.
    ASSERT_TRUE(device.SetParameter("AudioIn.Ch0.adc.codec", "alaw"));
    EXPECT_NE(Describe(device, unicast).find("a=rtpmap:8 PCMA/8000"), std::string::npos)
        << "the codec the driver chose";

    sdp = Describe(device, multicast);
    const std::string group = device.GetParameter("Server.RTSP.S0.RTP0.address").value_or("?");
    const std::string groupPort = device.GetParameter("Server.RTSP.S0.RTP0.port").value_or("?");
    // The multicast SDP uses the group address and port from the tree, with a TTL suffix of "/1".
    EXPECT_NE(sdp.find("m=video " + groupPort + " RTP/AVP 96\r\nc=IN IP4 " + group + "/1\r\n"), std::string::npos)
        << sdp;
    // An unknown path comes back from Describe as the string "status 404".
    EXPECT_EQ(Describe(device, "ch9_unicast_firststream"), "status 404");

    const auto urls = device.Media().Urls();
    // The replay URL of recording rec-0001 must be among the URLs the device's media side lists.
    const std::string replay = ReplayUri("127.0.0.1", port, "rec-0001");
    EXPECT_NE(std::find(urls.begin(), urls.end(), replay), urls.end());
    // The npt range runs from 0 to the recording's length, 3600.000 s for rec-0001 in this
    // profile.
    EXPECT_NE(Describe(device, ReplayPath("rec-0001")).find("a=range:npt=0-3600.000"), std::string::npos)
        << "a recording lasts from its start to its end";

    TalkbackReceiver* talkback = device.Media().Talkback(0);
    ASSERT_NE(talkback, nullptr);
    // The talk-back receiver's bound port is published in the parameter tree.
    EXPECT_EQ(device.GetParameter("AudioOut.Ch0.tcp.port"), std::to_string(talkback->Port()));

    device.Restart();
    // Restart returns immediately. WaitRestarted blocks for up to 10 s until the device is serving
    // again.
    ASSERT_TRUE(device.WaitRestarted(10s));
    EXPECT_EQ(device.Media().Server().Port(), port) << "same RTSP port after a warm boot";
    EXPECT_NE(Describe(device, unicast).find("H264/90000"), std::string::npos);
    device.Stop();
}

TEST(DeviceMedia, CodecSwitchChangesTheStream) {
    DeviceOptions options;
    options.auth = AuthMode::None;
    Device device(Profile::LoadNamed("ptz-dome"), options);
    ASSERT_TRUE(device.Start());
    const std::string path = PathOf(device, "Server.RTSP.S0.Unicast.RTP0.url");
    EXPECT_NE(Describe(device, path).find("H264/90000"), std::string::npos);
    // Switching the codec parameter changes what the same path serves, here to JPEG with payload
    // type 26.
    ASSERT_TRUE(device.SetParameter("VideoCodec.Ch0.St0.standard", "mjpeg"));
    EXPECT_NE(Describe(device, path).find("a=rtpmap:26 JPEG/90000"), std::string::npos);
    // This profile has no talk-back port, so Talkback(0) is null.
    EXPECT_EQ(device.Media().Talkback(0), nullptr) << "no talk-back port on this model";
}

}  // namespace
}  // namespace camsim
