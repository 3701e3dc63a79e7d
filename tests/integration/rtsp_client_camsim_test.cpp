// The RTSP client against the emulator's RTSP server: Digest sessions over
// UDP (with sender reports answered and keep-alives) and interleaved in the
// RTSP connection, checked from the emulator's request log.
#include <arpa/inet.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "camsim/media/media_server.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/rtsp_client.h"
#include "support/wait_for.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;

// One object serves as both the RTSP client's user and the RTP receiver's user. Packets arriving
// over UDP through the receiver and packets arriving interleaved through the client both count in
// packets, so each test reads one counter.
class SessionUser : public IRTSPClientUser, public IRTPReceiverUser {
public:
    explicit SessionUser(CRTCPHandler* rtcp) : rtcp_(rtcp) {}
    // Returning true accepts the description; the SPS size is kept so the UDP test can check that
    // parameter sets arrived.
    bool SdpInfoReceived(const SdpDescription& description) override {
        spsBytes = description.sps.size();
        return true;
    }
    void OnInterleavedPacket(const CRTPPacket&) override { ++packets; }
    void OnRemoteBye() override { ++byes; }
    void OnSessionEnded() override { ended = true; }
    // Each sequence number is passed to the RTCP handler when one is given; the interleaved test
    // passes null.
    void OnRTPPacket(const platform::SocketAddress&, const CRTPPacket& packet) override {
        ++packets;
        if (rtcp_ != nullptr)
            rtcp_->OnRtpSequence(packet.GetSequenceNumber());
    }
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // Atomic because the callbacks write these while the test thread polls them through WaitFor.
    std::atomic<std::size_t> spsBytes{0};
    std::atomic<int> packets{0};
    std::atomic<int> byes{0};
    std::atomic<bool> ended{false};

private:
    CRTCPHandler* rtcp_;
};

using fennocap::test::WaitFor;

class RtspClientCamsimTest : public ::testing::Test {
protected:
    void SetUp() override {
        camsim::MediaServerOptions options;
        options.auth = camsim::AuthMode::Digest;
        options.user = "admin";
        options.password = "secret";
        // Sender reports every 500 ms give the RTCP handler something to answer within the test's
        // waits.
        options.senderReportInterval = 500ms;
        options.clipDirectory = FENNOCAP_TEST_DATA_DIR;
        camsim::MediaMount mount;
        mount.tracks.push_back(
            camsim::MediaTrackDescription{camsim::MediaCodec::H264, "h264_640x360_25fps.h264", 25, {}});
        options.mounts["live/ch1"] = mount;
        server_ = std::make_unique<camsim::MediaServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // A fixed nonce makes the Digest exchange repeat exactly from run to run.
        server_->Authenticator().SetNonceSource([] { return std::string("0123456789abcdef"); });
    }

    RtspClientSettings Settings() const {
        RtspClientSettings settings;
        settings.host = "127.0.0.1";
        settings.port = server_->Port();
        // Matches the "live/ch1" mount set up above.
        settings.path = "/live/ch1";
        settings.user = "admin";
        settings.password = "secret";
        return settings;
    }

    // Each logged request with its status, one per line, for printing and for finding OPTIONS.
    std::string RequestTexts() const {
        std::string texts;
        for (const auto& entry : server_->Requests()) {
            texts += entry.text + "(status " + std::to_string(entry.status) + ")\n";
        }
        return texts;
    }

    std::unique_ptr<camsim::MediaServer> server_;
};

TEST_F(RtspClientCamsimTest, UdpSessionAnswersSenderReports) {
    CRTCPHandler rtcp;
    CRTPReceiver receiver;
    SessionUser user(&rtcp);
    receiver.SetUser(&user);
    std::uint16_t rtpPort = 0;
    // Pairs start at an even port in 43000–44998 chosen from the pid, so RTP stays even and RTCP
    // odd. For example, pid 12345 gives 43690 and 43691. Up to 50 pairs are tried, two ports apart
    // each time.
    for (std::uint16_t candidate = 43000 + (getpid() % 1000) * 2, tries = 0; tries < 50; ++tries, candidate += 2) {
        if (!receiver.Open(candidate))
            continue;
        if (rtcp.Start(inet_addr("127.0.0.1"), std::uint16_t(candidate + 1))) {
            rtpPort = candidate;
            break;
        }
        // The RTCP side failed, so the RTP port is given back before the next pair is tried.
        receiver.Close();
    }
    ASSERT_NE(rtpPort, 0);

    CBaseRTSPClient client(nullptr, "camsim-udp");
    RtspClientSettings settings = Settings();
    settings.clientRtpPort = rtpPort;
    settings.clientRtcpPort = std::uint16_t(rtpPort + 1);
    ASSERT_TRUE(client.Open(settings, &user, kRtpOverUdp));
    EXPECT_TRUE(WaitFor([&] { return user.packets > 20; }, 10s)) << "packets: " << user.packets;
    // At least one receiver report answers the emulator's sender reports.
    EXPECT_TRUE(WaitFor([&] { return rtcp.GetReportsSent() > 0; }, 10s));
    // Within 6 s, the client has sent an OPTIONS keep-alive.
    EXPECT_TRUE(WaitFor([&] { return RequestTexts().find("OPTIONS ") != std::string::npos; }, 6s));
    // The client ends the session first, so its TEARDOWN is logged before the local sockets close.
    client.Close();
    rtcp.Stop();
    receiver.Close();

    EXPECT_TRUE(user.ended);
    EXPECT_GT(user.spsBytes, 0u);
    const std::string texts = RequestTexts();
    std::printf("---- emulator, UDP: requests received ----\n%s---- end ----\n", texts.c_str());
    std::vector<std::string> methods;
    for (const auto& entry : server_->Requests()) {
        methods.push_back(entry.method + " " + std::to_string(entry.status));
    }
    // The first DESCRIBE is challenged with 401, and the second carries Digest credentials. Any
    // number of further OPTIONS may fall between the first and the TEARDOWN.
    ASSERT_GE(methods.size(), 6u);
    EXPECT_EQ(methods[0], "DESCRIBE 401");
    EXPECT_EQ(methods[1], "DESCRIBE 200");
    EXPECT_EQ(methods[2], "SETUP 200");
    EXPECT_EQ(methods[3], "PLAY 200");
    EXPECT_EQ(methods[4], "OPTIONS 200");
    EXPECT_EQ(methods.back(), "TEARDOWN 200");
}

TEST_F(RtspClientCamsimTest, InterleavedSession) {
    SessionUser user(nullptr);
    CBaseRTSPClient client(nullptr, "camsim-tcp");
    ASSERT_TRUE(client.Open(Settings(), &user, kRtpInterleaved));
    EXPECT_TRUE(WaitFor([&] { return user.packets > 20; }, 10s)) << "packets: " << user.packets;
    client.Close();
    EXPECT_TRUE(user.ended);
    const std::string texts = RequestTexts();
    std::printf("---- emulator, interleaved: requests received ----\n%s---- end ----\n", texts.c_str());
    std::vector<std::string> methods;
    for (const auto& entry : server_->Requests()) {
        methods.push_back(entry.method + " " + std::to_string(entry.status));
    }
    // The exact list: no keep-alive is expected in this shorter session.
    EXPECT_EQ(methods,
              (std::vector<std::string>{"DESCRIBE 401", "DESCRIBE 200", "SETUP 200", "PLAY 200", "TEARDOWN 200"}));
}

}  // namespace
}  // namespace norvane
