// A device whose media plane is another RTSP server: its Server.RTSP values
// announce that server's port and paths, over the HTTP list the driver reads,
// through the own media side's start and a warm boot.
#include <gtest/gtest.h>

#include <chrono>

#include "camsim/device.h"
#include "test_client.h"

namespace camsim {
namespace {

// ParseRtspLocation returns nothing for a rejected URL. A missing port becomes 554, and a missing
// path or a bare "/" becomes an empty path. The URL is rejected for a non-rtsp scheme, an empty
// host, a port of 0 or above 65535 or one that overflows or is not all digits, user info, or any
// CR, LF or space.
TEST(ExternalRtspLocation, AcceptsOnlyAnRtspUrlThatFitsAReplyLine) {
    struct Case {
        const char* url;
        bool valid;
        const char* host;
        unsigned port;
        const char* path;
        const char* reason;
    } cases[] = {
        {"rtsp://127.0.0.1:8554/h264", true, "127.0.0.1", 8554, "/h264", "host, port and path"},
        {"rtsp://127.0.0.1:8554/a/b?x=1", true, "127.0.0.1", 8554, "/a/b?x=1", "the path is kept whole"},
        {"rtsp://127.0.0.1:8554", true, "127.0.0.1", 8554, "", "no path: streams keep their own"},
        {"rtsp://127.0.0.1:8554/", true, "127.0.0.1", 8554, "", "a bare slash is no path either"},
        {"rtsp://camera.local/x", true, "camera.local", 554, "/x", "no port is the RTSP default"},
        {"http://127.0.0.1:8554/x", false, "", 0, "", "another scheme"},
        {"rtsp://:8554/x", false, "", 0, "", "no host"},
        {"rtsp://127.0.0.1:0/x", false, "", 0, "", "port 0 cannot be connected to"},
        {"rtsp://127.0.0.1:65536/x", false, "", 0, "", "port beyond 16 bits is not wrapped"},
        {"rtsp://127.0.0.1:99999999999/x", false, "", 0, "", "digits that overflow"},
        {"rtsp://127.0.0.1:/x", false, "", 0, "", "a colon without digits"},
        {"rtsp://127.0.0.1:85a4/x", false, "", 0, "", "a port that is not a number"},
        {"rtsp://user@127.0.0.1:8554/x", false, "", 0, "", "credentials belong to the device options"},
        {"rtsp://127.0.0.1:8554/x\r\nBrand.brand=evil", false, "", 0, "", "a line end would forge a reply line"},
        {"rtsp://127.0.0.1:8554/a b", false, "", 0, "", "a space ends the value for some readers"},
    };
    for (const Case& row : cases) {
        const std::optional<RtspLocation> location = ParseRtspLocation(row.url);
        // ASSERT stops the loop on a mismatch, so location is dereferenced only when it holds a
        // value.
        ASSERT_EQ(location.has_value(), row.valid) << row.reason;
        if (!row.valid)
            continue;
        EXPECT_EQ(location->host, row.host) << row.reason;
        EXPECT_EQ(location->port, row.port) << row.reason;
        EXPECT_EQ(location->path, row.path) << row.reason;
    }
}

// What the driver reads: the Server.RTSP list over HTTP, as "name=value" lines
// (".*" because older firmware lists nested groups only in that form).
std::string ListRtsp(Device& device) {
    // Sent without credentials, which works only because External turns authentication off.
    return test::Fetch(test::At(device.HttpUrl() + "/nvc-cgi/admin/param.cgi?action=list&group=Server.RTSP.*")).body;
}

// Options for a device whose Server.RTSP values announce url. Authentication is off and the
// restart outage is 100 ms, so the warm boot below finishes quickly.
DeviceOptions External(const char* url) {
    DeviceOptions options;
    options.auth = AuthMode::None;
    options.restartOutage = std::chrono::milliseconds(100);
    options.externalRtsp = url;
    return options;
}

// A URL with a path sends every stream to that one path. Without a path, each stream keeps its own
// name on the other server's port, for example ch3_unicast_firststream on 9000.
TEST(ExternalRtsp, EveryStreamOfEveryChannelPointsAtTheAnnouncedServer) {
    struct Case {
        const char* profile;
        const char* url;
        const char* present[3];
        const char* reason;
    } cases[] = {
        {"single-h264",
         "rtsp://127.0.0.1:8554/h264",
         {"Server.RTSP.S0.port=8554\r\n", "Server.RTSP.S0.Unicast.RTP0.url=rtsp://127.0.0.1:8554/h264\r\n",
          "Server.RTSP.S0.Unicast.RTP1.url=rtsp://127.0.0.1:8554/h264\r\n"},
         "a path sends every stream to the same mount"},
        {"video-server-4ch",
         "rtsp://127.0.0.1:9000",
         {"Server.RTSP.S0.Ch3.port=9000\r\n",
          "Server.RTSP.S0.Ch3.Unicast.RTP0.url=rtsp://127.0.0.1:9000/ch3_unicast_firststream\r\n",
          "Server.RTSP.S0.Ch1.RTP0.url=rtsp://127.0.0.1:9000/ch1_multicast_firststream\r\n"},
         "without a path each stream keeps its own on the other server"},
    };
    for (const Case& row : cases) {
        Device device(Profile::LoadNamed(row.profile), External(row.url));
        std::string error;
        ASSERT_TRUE(device.Start(&error)) << error;
        // The device's own RTSP server still starts and gets a port, yet no listed URL may name
        // that port.
        ASSERT_NE(device.RtspPort(), 0) << "the own media side still runs, for replays and talk-back";
        const std::string list = ListRtsp(device);
        for (const char* line : row.present)
            EXPECT_NE(list.find(line), std::string::npos) << row.reason << "\n" << list;
        EXPECT_EQ(list.find(":" + std::to_string(device.RtspPort()) + "/"), std::string::npos)
            << row.reason << ": no url names the own server\n"
            << list;
        // Multicast RTP port entries keep their own values; only server ports and URLs take the
        // external port.
        EXPECT_EQ(list.find("RTP0.port=8554"), std::string::npos) << "multicast ports are no server port\n" << list;
    }
}

// After a restart the external values still hold. They are read through GetParameter rather than
// over HTTP.
TEST(ExternalRtsp, SurvivesAWarmBoot) {
    Device device(Profile::LoadNamed("single-h264"), External("rtsp://127.0.0.1:8554/h264"));
    ASSERT_TRUE(device.Start());
    device.Restart();
    ASSERT_TRUE(device.WaitRestarted(std::chrono::seconds(10)));
    ASSERT_TRUE(device.IsRunning());
    EXPECT_EQ(device.GetParameter("Server.RTSP.S0.port"), "8554");
    EXPECT_EQ(device.GetParameter("Server.RTSP.S0.Unicast.RTP0.url"), "rtsp://127.0.0.1:8554/h264");
}

// Port 0 fails parsing, so Start returns false with the URL in the error and the device does not
// run.
TEST(ExternalRtsp, AMalformedUrlRefusesToStart) {
    Device device(Profile::LoadNamed("single-h264"), External("rtsp://127.0.0.1:0/h264"));
    std::string error;
    EXPECT_FALSE(device.Start(&error));
    EXPECT_NE(error.find("rtsp://127.0.0.1:0/h264"), std::string::npos) << error;
    EXPECT_FALSE(device.IsRunning());
}

}  // namespace
}  // namespace camsim
