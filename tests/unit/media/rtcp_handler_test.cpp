#include "media/rtcp_handler.h"

#include <gtest/gtest.h>

#include "rtp_test_sockets.h"

namespace norvane {
namespace {

using namespace norvane::test;

class ByeRecorder : public IRTCPHandlerUser {
public:
    void OnRemoteBye() override {
        waiter.Update([&] { ++byes; });
    }
    Waiter waiter;
    int byes = 0;
};

// A sender report: V=2, no report blocks, SSRC 11 22 33 44, NTP time whose
// middle 32 bits are A1 A2 A3 A4, then RTP time and counts.
Bytes SenderReport() {
    return {0x80, 200,  0x00, 0x06,                          // header, length 6 (28 bytes)
            0x11, 0x22, 0x33, 0x44,                          // sender SSRC
            0xE0, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0x00, 0x00,  // NTP time stamp
            0x00, 0x01, 0x5F, 0x90,                          // RTP time stamp
            0x00, 0x00, 0x00, 0x10,                          // packet count
            0x00, 0x00, 0x40, 0x00};                         // octet count
}

Bytes Bye() {
    return {0x81, 203, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RtcpHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        handler.SetByeUser(&byeUser);
        ASSERT_TRUE(handler.Start(Ipv4("127.0.0.1"), 0));
        ASSERT_NE(handler.GetPort(), 0);
    }

    ByeRecorder byeUser;
    CRTCPHandler handler;
    LoopbackPeer device{"127.0.0.1"};
};

TEST_F(RtcpHandlerTest, AnswersEachSenderReportWithOneReceiverReport) {
    for (std::uint16_t s : {65534, 65535, 0, 1})
        handler.OnRtpSequence(s);
    // SDES after the report, as devices send them in one compound datagram.
    const Bytes sdes = {0x81, 202, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x00, 0x00, 0x00};
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Concat(SenderReport(), sdes)));

    sockaddr_in from{};
    const Bytes report = device.Receive(&from);
    ASSERT_EQ(report.size(), 32u);
    const auto ssrc = handler.GetLocalSsrc();
    const Bytes expectedHead = {
        0x81,    201,     0x00,    0x07,     // one report block, RR, length 7
        ssrc[0], ssrc[1], ssrc[2], ssrc[3],  // our SSRC
        0x11,    0x22,    0x33,    0x44,     // the device's SSRC
        0x00,    0x00,    0x00,    0x00,     // no loss reported
        0x00,    0x01,    0x00,    0x01,     // extended highest sequence after one wrap
        0x00,    0x00,    0x00,    0x00,     // jitter
        0xA1,    0xA2,    0xA3,    0xA4,     // LSR
    };
    EXPECT_EQ(Bytes(report.begin(), report.begin() + 28), expectedHead);
    const std::uint32_t dlsr = (std::uint32_t{report[28]} << 24) | (std::uint32_t{report[29]} << 16) |
                               (std::uint32_t{report[30]} << 8) | report[31];
    EXPECT_LT(dlsr, 65536u) << "answered well within a second of the report";
    EXPECT_EQ(ntohs(from.sin_port), handler.GetPort()) << "sent from the RTCP port";

    EXPECT_TRUE(device.Receive().empty()) << "one report per sender report";
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    EXPECT_EQ(device.Receive().size(), 32u);
}

TEST_F(RtcpHandlerTest, IgnoresOtherHostsAndMalformedReports) {
    LoopbackPeer stranger{"127.0.0.2"};
    ASSERT_TRUE(stranger.SendTo(handler.GetPort(), SenderReport()));
    EXPECT_TRUE(stranger.Receive().empty()) << "a report from another host is ignored";

    Bytes truncated = SenderReport();
    truncated[3] = 0x01;  // claims 8 bytes: too short to hold sender information
    truncated.resize(8);
    ASSERT_TRUE(device.SendTo(handler.GetPort(), truncated));
    Bytes overrunning = SenderReport();
    overrunning[3] = 0x40;  // claims more than the datagram holds
    ASSERT_TRUE(device.SendTo(handler.GetPort(), overrunning));
    ASSERT_TRUE(device.SendTo(handler.GetPort(), {0x80, 200, 0x00}));
    EXPECT_TRUE(device.Receive().empty());
    EXPECT_EQ(handler.GetReportsSent(), 0u);

    // The device that reports after that is answered, to its own port.
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    EXPECT_EQ(device.Receive().size(), 32u);
}

TEST_F(RtcpHandlerTest, RemoteByeIsReportedOncePerKnownPeer) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Bye()));  // no peer known yet
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_EQ(device.Receive().size(), 32u);
    ASSERT_TRUE(device.SendTo(handler.GetPort(), Concat(Bye(), Bye())));
    ASSERT_TRUE(byeUser.waiter.WaitFor([&] { return byeUser.byes >= 1; }));
    std::this_thread::sleep_for(50ms);
    std::lock_guard<std::mutex> guard(byeUser.waiter.Mutex());
    EXPECT_EQ(byeUser.byes, 1);
}

TEST_F(RtcpHandlerTest, StopSaysByeToTheDeviceAndRestartDrawsANewSsrc) {
    ASSERT_TRUE(device.SendTo(handler.GetPort(), SenderReport()));
    ASSERT_EQ(device.Receive().size(), 32u);
    const auto firstSsrc = handler.GetLocalSsrc();

    const auto started = std::chrono::steady_clock::now();
    handler.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    const auto s = firstSsrc;
    EXPECT_EQ(device.Receive(), (Bytes{0x81, 203, 0x00, 0x01, s[0], s[1], s[2], s[3]}));
    EXPECT_FALSE(handler.IsRunning());
    EXPECT_EQ(handler.GetPort(), 0);

    ASSERT_TRUE(handler.Start(Ipv4("127.0.0.1"), 0));
    EXPECT_NE(handler.GetLocalSsrc(), firstSsrc);
    handler.Stop();
    EXPECT_TRUE(device.Receive().empty()) << "no BYE to a device that never reported";
}

TEST(RtcpHandler, StartNeedsAnAddressAndAClosedSocket) {
    CRTCPHandler handler;
    EXPECT_FALSE(handler.Start(0, 0));
    ASSERT_TRUE(handler.Start(Ipv4("127.0.0.1"), 0));
    EXPECT_FALSE(handler.Start(Ipv4("127.0.0.1"), 0));
}

}  // namespace
}  // namespace norvane
