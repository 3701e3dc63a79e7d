// The RTSP video channel's use of the parameter interface: where the stream
// is served (Server.RTSP discovery), which groups are listed, and the frame
// rate update.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "../../support/fake_driver.h"
#include "../../support/http_test_server.h"
#include "media/h264_channel_rtsp.h"

namespace norvane {
namespace {

using fennocap::test::FakeDriver;
using fennocap::test::HttpTestServer;
using namespace std::chrono_literals;
using namespace std::string_view_literals;

// Every request the channel makes (discovery, codec list and frame-rate update) goes to this one
// path, so each test routes only it.
constexpr const char* kParamPath = "/nvc-cgi/admin/param.fcgi";

struct DiscoveryCase {
    const char* reason;
    std::uint32_t streamIndex;
    bool recursiveList;
    std::string_view serverRtspReply;  // may hold NUL bytes
    std::uint16_t port;
    const char* path;
    // Body of the first request; with recursiveList it ends in .S*, otherwise it names the bare
    // group.
    const char* listForm;
    // Body of the second request; with recursiveList it ends in .*.
    const char* codecListForm;
};

class StreamDiscovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(StreamDiscovery, FindsPortAndPathAndListsTheRightGroups) {
    const DiscoveryCase& c = GetParam();
    SCOPED_TRACE(c.reason);
    HttpTestServer server;
    ASSERT_TRUE(server.Listening());
    // Stream 1 maps to the St1 group and any other index to St0 in the codec reply.
    const std::string group = c.streamIndex == 1 ? "VideoCodec.Ch1.St1" : "VideoCodec.Ch1.St0";
    // By value: the server's thread may still answer a late request while
    // this test's locals are destroyed.
    server.Route(kParamPath, [&c, group](const httplib::Request& request, httplib::Response& response) {
        // rfind at position 0 is a prefix test, so both the plain and the wildcard Server.RTSP
        // forms get the case's reply.
        if (request.body.rfind("action=list&group=Server.RTSP", 0) == 0) {
            // Built from the string_view, so the embedded NUL in one case is sent rather than cut
            // off.
            response.set_content(std::string(c.serverRtspReply), "text/plain");
        } else {
            // The codec is selected and nothing of the stream changes.
            response.set_content(group + ".standard=h264\r\n" + group + ".enable=yes\r\n", "text/plain");
        }
    });
    FakeDriver driver;
    DEVICE_INFO info;
    info.address = "127.0.0.1";
    info.port = server.Port();
    info.timeout = 2000;
    // Chooses between the wildcard and the plain request forms.
    info.recursiveList = c.recursiveList;
    driver.SetDeviceInfo(info);
    CH264ChannelRTSP channel(&driver, 1, nullptr);
    // The last field carries the case's stream index.
    STREAM_SETTINGS settings{0, 50, 0, 0, 3, c.streamIndex};
    ASSERT_TRUE(channel.Start(&settings));
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    // Polls for up to 10 s for the discovery and codec requests before stopping the channel.
    while (server.Requests().size() < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(10ms);
    }
    channel.Stop();

    const auto requests = server.Requests();
    // At least two; any later requests are not checked.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, c.listForm);
    EXPECT_EQ(requests[1].body, c.codecListForm);
    // Port and path are read after Stop, so they must keep what discovery found.
    EXPECT_EQ(channel.RtspPort(), c.port);
    EXPECT_EQ(channel.RtspPath(), c.path);
}

// Cases without a usable value expect port 554 and the path ch1_unicast_firststream. A location
// with a control character loses only its path, so a valid port from the same reply is still
// taken.
INSTANTIATE_TEST_SUITE_P(
    RtspChannel, StreamDiscovery,
    ::testing::Values(
        DiscoveryCase{"camera form: port and the path after the host", 0, true,
                      "Server.RTSP.S1.port=8554\r\nServer.RTSP.S1.Unicast.RTP0.url=rtsp://10.0.0.5:8554/live/one\r\n",
                      8554, "/live/one", "action=list&group=Server.RTSP.S*", "action=list&group=VideoCodec.Ch1.St0.*"},
        DiscoveryCase{"video server form, no wildcards", 0, false,
                      "Server.RTSP.S0.Ch1.port=9554\r\nServer.RTSP.S0.Ch1.Unicast.RTP0.url=rtsp://h/ch1\r\n", 9554,
                      "/ch1", "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{"camera form wins over the video server form", 0, false,
                      "Server.RTSP.S0.Ch1.port=9554\r\nServer.RTSP.S0.Ch1.Unicast.RTP0.url=rtsp://h/other\r\n"
                      "Server.RTSP.S1.port=7554\r\nServer.RTSP.S1.Unicast.RTP0.url=rtsp://h/mine\r\n",
                      7554, "/mine", "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{
            "live stream reads RTP1 and lists St1", 1, false,
            "Server.RTSP.S1.Unicast.RTP0.url=rtsp://h/first\r\nServer.RTSP.S1.Unicast.RTP1.url=rtsp://h/second\r\n",
            554, "/second", "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St1"},
        DiscoveryCase{"a url without a scheme is the path itself", 0, false,
                      "Server.RTSP.S1.Unicast.RTP0.url=stream/two\r\n", 554, "stream/two",
                      "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{"no Server.RTSP values: port 554 and the default path", 0, false,
                      "#401|BAD REQUEST|list|not found group parameter|", 554, "ch1_unicast_firststream",
                      "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"},
        // A location's control characters would land in the DESCRIBE line:
        // the default path is kept, the port is still taken.
        DiscoveryCase{"a NUL in the location keeps the default path", 0, false,
                      "Server.RTSP.S1.port=8554\r\nServer.RTSP.S1.Unicast.RTP0.url=rtsp://h/live\0X-Injected: 1\r\n"sv,
                      8554, "ch1_unicast_firststream", "action=list&group=Server.RTSP",
                      "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{"a vertical tab in the location keeps the default path", 0, false,
                      "Server.RTSP.S1.Unicast.RTP0.url=rtsp://h/live\vX-Injected: 1\r\n", 554,
                      "ch1_unicast_firststream", "action=list&group=Server.RTSP",
                      "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{"an escape in a path without a scheme keeps the default path", 0, false,
                      "Server.RTSP.S1.Unicast.RTP0.url=live\x1b[2J\r\n", 554, "ch1_unicast_firststream",
                      "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"},
        DiscoveryCase{"port 0 and a port past 65535 are no ports", 0, false,
                      "Server.RTSP.S1.port=0\r\nServer.RTSP.S0.Ch1.port=70000\r\n", 554, "ch1_unicast_firststream",
                      "action=list&group=Server.RTSP", "action=list&group=VideoCodec.Ch1.St0"}));

TEST(RtspChannel, FrameRateChangeIsOneUpdateOfTheCodecGroup) {
    HttpTestServer server;
    ASSERT_TRUE(server.Listening());
    // Every request gets a 200 with an update acknowledgement until the reply is changed below.
    server.ReplyText(kParamPath, 200, "#200|OK|update");
    FakeDriver driver;
    DEVICE_INFO info;
    info.address = "127.0.0.1";
    info.port = server.Port();
    info.timeout = 2000;
    driver.SetDeviceInfo(info);
    // Channel 2, so the update names VideoCodec.Ch2.
    CH264ChannelRTSP channel(&driver, 2, nullptr);

    EXPECT_TRUE(channel.SetMaxFrameRate(0x7000 | 12));
    // An interval of 200 ms is 1000 / 200 = 5 frames per second, the maxfps=5 expected in the
    // second request.
    EXPECT_TRUE(channel.SetMaxFrameRate(200));  // a frame interval in ms
    // From here on the device answers 500 with no body, so the next update is still sent but
    // reported as failed.
    server.ReplyText(kParamPath, 500, "");
    EXPECT_FALSE(channel.SetMaxFrameRate(0x7000 | 5));

    const auto requests = server.Requests();
    // Three requests are made; the failed third one is counted but its body is not checked.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "action=update&group=VideoCodec.Ch2.St0.h264&maxfps=12");
    EXPECT_EQ(requests[1].body, "action=update&group=VideoCodec.Ch2.St0.h264&maxfps=5");
    EXPECT_EQ(requests[0].path, kParamPath);
}

TEST(RtspChannel, NoFreePortPairIsLoggedAndRetried) {
    HttpTestServer server;
    ASSERT_TRUE(server.Listening());
    server.ReplyText(kParamPath, 200, "VideoCodec.Ch0.St0.standard=h264\r\nVideoCodec.Ch0.St0.enable=yes\r\n");
    // The last pair below the search limit, held by someone else.
    const std::uint16_t last = CBaseRTPChannel::kPortLimit - 2;
    // Binding this UDP port in the test keeps the channel's search from getting the pair that
    // starts there.
    int held = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(last);
    // Skips rather than fails when something else already holds the port.
    if (::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(held);
        GTEST_SKIP() << "port " << last << " is in use here";
    }
    FakeDriver driver;
    DEVICE_INFO info;
    info.address = "127.0.0.1";
    info.port = server.Port();
    info.timeout = 2000;
    driver.SetDeviceInfo(info);
    CH264ChannelRTSP channel(&driver, 0, nullptr);
    // The search starts at the held pair, the last one below the limit, so no free pair can be
    // found.
    channel.SetFirstPort(last);
    STREAM_SETTINGS settings{0, 50, 0, 0, 3, 0};
    // Start still succeeds; the failed search shows only in the log and in the final state.
    ASSERT_TRUE(channel.Start(&settings));
    // The exact log text, with the failed port and the device address, counted in the fake
    // driver's log.
    const std::string line =
        "norvane::CBaseRTPChannel::OpenHandlers: Open handles failed, last port: " + std::to_string(last) +
        ", 127.0.0.1:" + std::to_string(server.Port());
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    // Two occurrences show the search ran again after the first failure; the loop gives up after
    // 10 s.
    while (driver.CountContaining(line) < 2 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(10ms);
    }
    channel.Stop();
    ::close(held);
    EXPECT_GE(driver.CountContaining(line), 2u) << "a failed port search is retried";
    // Stop leaves the channel stopped even though it never got past the port search.
    EXPECT_EQ(channel.GetState(), kChannelStopped);
}

}  // namespace
}  // namespace norvane
