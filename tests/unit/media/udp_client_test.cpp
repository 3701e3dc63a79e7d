#include "media/udp_client.h"

#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include "rtp_test_sockets.h"

namespace norvane {
namespace {

using namespace norvane::test;

struct Datagram {
    platform::SocketAddress sender;
    Bytes bytes;
};

class RecordingClientUser : public IRTPClientUser {
public:
    void OnData(IRTPClient*, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                std::uint32_t length) override {
        waiter.Update([&] { datagrams.push_back({sender, Bytes(bytes, bytes + length)}); });
        if (holdFirst.exchange(false))
            waiter.WaitFor([&] { return !holding; }, 5000ms);
    }
    void OnQueueDrained(IRTPClient*) override {
        waiter.Update([&] { drainedAt.push_back(datagrams.size()); });
    }
    void Release() {
        waiter.Update([&] { holding = false; });
    }
    void OnTimeout(IRTPClient*) override {
        waiter.Update([&] { ++timeouts; });
    }
    void OnClosed(IRTPClient*) override {
        waiter.Update([&] { ++closes; });
    }

    bool WaitForDatagrams(std::size_t count) {
        return waiter.WaitFor([&] { return datagrams.size() >= count; });
    }
    std::vector<Datagram> Taken() {
        std::lock_guard<std::mutex> guard(waiter.Mutex());
        return datagrams;
    }

    Waiter waiter;
    std::vector<Datagram> datagrams;
    // How many datagrams had come at each end of a wake-up's hand-over.
    std::vector<std::size_t> drainedAt;
    // Keeps the receive thread inside the first datagram's hand-over.
    std::atomic<bool> holdFirst{false};
    bool holding = true;
    int timeouts = 0;
    int closes = 0;
};

TEST(UdpClient, DeliversDatagramsWithTheirSender) {
    RecordingClientUser user;
    CUDPClient client;
    ASSERT_TRUE(client.Open(&user, 0));
    ASSERT_NE(client.GetPort(), 0);
    EXPECT_FALSE(client.Open(&user, 0)) << "already open";

    LoopbackPeer device;
    ASSERT_TRUE(device.SendTo(client.GetPort(), {1, 2, 3}));
    ASSERT_TRUE(device.SendTo(client.GetPort(), {4}));
    ASSERT_TRUE(user.WaitForDatagrams(2));
    const auto got = user.Taken();
    EXPECT_EQ(got[0].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(got[1].bytes, (Bytes{4}));
    EXPECT_EQ(got[0].sender.address, Ipv4("127.0.0.1"));
    EXPECT_EQ(got[0].sender.port, device.Port());

    // The client answers to where the device is.
    ASSERT_TRUE(client.SendTo(platform::MakeSocketAddress("127.0.0.1", device.Port()), Bytes{9, 8}.data(), 2));
    EXPECT_EQ(device.Receive(), (Bytes{9, 8}));
}

TEST(UdpClient, OversizedDatagramGrowsTheBufferForTheNextOnes) {
    RecordingClientUser user;
    CUDPClient client;
    ASSERT_TRUE(client.Open(&user, 0));
    client.SetBufferSize(1536);
    LoopbackPeer device;

    const Bytes fits(1536, 0x11);
    const Bytes tooLong(2000, 0x22);
    const Bytes muchTooLong(5000, 0x33);
    ASSERT_TRUE(device.SendTo(client.GetPort(), fits));
    ASSERT_TRUE(user.WaitForDatagrams(1)) << "a datagram exactly the buffer's size is whole";

    ASSERT_TRUE(device.SendTo(client.GetPort(), tooLong));  // lost, and the buffer grows
    ASSERT_TRUE(device.SendTo(client.GetPort(), tooLong));
    ASSERT_TRUE(user.WaitForDatagrams(2));
    EXPECT_EQ(client.GetBufferSize(), 1536u + 1024u);

    ASSERT_TRUE(device.SendTo(client.GetPort(), muchTooLong));  // one loss covers the whole jump
    ASSERT_TRUE(device.SendTo(client.GetPort(), muchTooLong));
    ASSERT_TRUE(user.WaitForDatagrams(3));
    EXPECT_EQ(client.GetBufferSize(), 1536u + 4 * 1024u);

    const Bytes largest(65507, 0x44);  // the largest UDP payload over IPv4
    ASSERT_TRUE(device.SendTo(client.GetPort(), largest));
    ASSERT_TRUE(device.SendTo(client.GetPort(), largest));
    ASSERT_TRUE(user.WaitForDatagrams(4));
    EXPECT_EQ(client.GetBufferSize(), 65535u) << "growth stops at the largest datagram";

    const auto got = user.Taken();
    ASSERT_EQ(got.size(), 4u) << "oversized datagrams are never passed on cut short";
    EXPECT_EQ(got[0].bytes, fits);
    EXPECT_EQ(got[1].bytes, tooLong);
    EXPECT_EQ(got[2].bytes, muchTooLong);
    EXPECT_EQ(got[3].bytes, largest);
}

TEST(UdpClient, AFloodLongerThanABatchArrivesWholeAndInOrder) {
    RecordingClientUser user;
    CUDPClient client;
    ASSERT_TRUE(client.Open(&user, 0));
    LoopbackPeer device;
    constexpr int kCount = 200;
    for (int i = 0; i < kCount; ++i)
        ASSERT_TRUE(device.SendTo(client.GetPort(), {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}));
    ASSERT_TRUE(user.WaitForDatagrams(kCount));
    const auto got = user.Taken();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(got[i].bytes, (Bytes{static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)})) << i;
}

Bytes Numbered(int i) {
    return {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
}

TEST(UdpClient, ABurstThatArrivesInPartsIsTakenInOneWakeUp) {
    RecordingClientUser user;
    user.holdFirst = true;
    CUDPClient client;
    // Long enough that a loaded machine still sends the whole burst inside it.
    client.SetCoalescingWait(2000);
    ASSERT_TRUE(client.Open(&user, 0));
    LoopbackPeer device;

    // A lone datagram is handed over at once; the thread stays inside it
    // while the first part of the burst queues up.
    ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(0)));
    ASSERT_TRUE(user.WaitForDatagrams(1));
    for (int i = 1; i < 10; ++i)
        ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(i)));
    user.Release();
    // The thread finds several queued, so it waits for the rest of the burst.
    std::this_thread::sleep_for(50ms);
    for (int i = 10; i < 200; ++i)
        ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(i)));

    ASSERT_TRUE(user.WaitForDatagrams(200));
    ASSERT_TRUE(user.waiter.WaitFor([&] { return !user.drainedAt.empty() && user.drainedAt.back() == 200; }));
    const auto got = user.Taken();
    ASSERT_EQ(got.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(got[i].bytes, Numbered(i)) << i;
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    EXPECT_EQ(user.drainedAt, (std::vector<std::size_t>{1, 200}))
        << "the lone datagram alone, then the burst's two parts in one wake-up";
}

TEST(UdpClient, SingleDatagramsAreNotHeldBackAndCloseEndsAGatheringWait) {
    RecordingClientUser user;
    CUDPClient client;
    client.SetCoalescingWait(60000);  // a wait that ran out would fail every bound below
    ASSERT_TRUE(client.Open(&user, 0));
    LoopbackPeer device;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(i)));
        ASSERT_TRUE(user.WaitForDatagrams(i + 1)) << "a stream of single datagrams (RTCP, audio) never waits";
        // The next one goes out only once this wake-up has ended: sent while
        // the thread still drains, the two would make a burst.
        ASSERT_TRUE(user.waiter.WaitFor([&] { return user.drainedAt.size() == static_cast<std::size_t>(i + 1); }));
    }

    // A burst queued behind a held hand-over sends the thread into its wait.
    user.holdFirst = true;
    ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(3)));
    ASSERT_TRUE(user.WaitForDatagrams(4));
    for (int i = 4; i < 10; ++i)
        ASSERT_TRUE(device.SendTo(client.GetPort(), Numbered(i)));
    user.Release();
    ASSERT_TRUE(user.WaitForDatagrams(10)) << "what was queued is handed over before the wait";

    const auto started = std::chrono::steady_clock::now();
    client.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the wait is woken, not run out";
    EXPECT_FALSE(client.IsRunning());
    EXPECT_EQ(user.closes, 1);
}

TEST(UdpClient, ABurstThatEndsItsFrameIsHandedOverWithoutTheGatheringWait) {
    // The burst's last datagram decides: an RTP marker closes the frame, so
    // nothing more is due and the thread does not wait for it.
    auto withMarker = [](std::uint16_t sequence) {
        Bytes packet = RtpPacket(sequence);
        packet[1] |= 0x80;
        return packet;
    };
    const Bytes senderReport = {
        0x80, 200,  0x00, 0x06,  // version 2; type 200, whose top bit sits where RTP keeps the marker; 6 words
        0x0A, 0x0B, 0x0C, 0x0D,  // sender's SSRC
        0,    0,    0,    0,    0, 0, 0, 0,  // NTP time
        0,    0,    0,    0,                 // RTP time
        0,    0,    0,    0,    0, 0, 0, 0,  // packets and octets sent
    };
    struct Case {
        const char* why;
        std::vector<Bytes> burst;
        bool handedOverAtOnce;
    } cases[] = {
        {"the marker on the last packet ends the frame",
         {RtpPacket(1), RtpPacket(2), RtpPacket(3), withMarker(4)},
         true},
        {"a marker inside the burst: the next frame has begun", {RtpPacket(1), withMarker(2), RtpPacket(3)}, false},
        {"an RTCP report has the marker's bit set but ends no frame",
         {RtpPacket(1), RtpPacket(2), senderReport},
         false},
        {"a datagram too short for an RTP header", {RtpPacket(1), RtpPacket(2), Bytes{0x80, 0x80}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingClientUser user;
        user.holdFirst = true;
        CUDPClient client;
        client.SetCoalescingWait(60000);  // a wait that ran out would fail every bound below
        ASSERT_TRUE(client.Open(&user, 0));
        LoopbackPeer device;
        // A lone datagram holds the thread inside its hand-over while the
        // burst queues up behind it, so that the burst is taken in one go.
        ASSERT_TRUE(device.SendTo(client.GetPort(), RtpPacket(0)));
        ASSERT_TRUE(user.WaitForDatagrams(1));
        for (const Bytes& datagram : c.burst)
            ASSERT_TRUE(device.SendTo(client.GetPort(), datagram));
        user.Release();
        const std::size_t all = c.burst.size() + 1;
        ASSERT_TRUE(user.WaitForDatagrams(all));
        if (c.handedOverAtOnce) {
            EXPECT_TRUE(user.waiter.WaitFor([&] { return !user.drainedAt.empty() && user.drainedAt.back() == all; }))
                << "the burst was held for the gathering wait";
        } else {
            std::this_thread::sleep_for(200ms);
            std::lock_guard<std::mutex> guard(user.waiter.Mutex());
            EXPECT_TRUE(user.drainedAt.empty() || user.drainedAt.back() != all) << "the frame is still open: wait";
        }
        client.Close();
    }
}

TEST(UdpClient, BufferNeverExceedsTheLargestDatagram) {
    CUDPClient client;
    client.SetBufferSize(1u << 20);
    EXPECT_EQ(client.GetBufferSize(), 65535u);
}

TEST(UdpClient, ReportsTimeoutsWhileNothingArrives) {
    RecordingClientUser user;
    CUDPClient client;
    client.SetTimeout(50);
    ASSERT_TRUE(client.Open(&user, 0));
    EXPECT_TRUE(user.waiter.WaitFor([&] { return user.timeouts >= 3; }));
}

TEST(UdpClient, CloseStopsTheThreadReportsOnceAndAllowsReopening) {
    RecordingClientUser user;
    CUDPClient client;
    ASSERT_TRUE(client.Open(&user, 0));
    const std::uint16_t port = client.GetPort();
    LoopbackPeer device;
    for (int i = 0; i < 20; ++i)
        device.SendTo(port, Bytes(100, 1));  // left pending for Close to discard

    const auto started = std::chrono::steady_clock::now();
    client.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "the wait is woken, not run out";
    EXPECT_FALSE(client.IsRunning());
    EXPECT_EQ(client.GetPort(), 0);
    EXPECT_EQ(user.closes, 1);
    client.Close();
    EXPECT_EQ(user.closes, 1) << "closing a closed client reports nothing";
    EXPECT_FALSE(client.SendTo(platform::MakeSocketAddress("127.0.0.1", device.Port()), Bytes{1}.data(), 1));

    ASSERT_TRUE(client.Open(&user, port)) << "the port is free again";
    const std::size_t before = user.Taken().size();
    ASSERT_TRUE(device.SendTo(port, {7}));
    ASSERT_TRUE(user.WaitForDatagrams(before + 1));
}

TEST(UdpClient, RejectsBadGroupsAndBusyPorts) {
    RecordingClientUser user;
    CUDPClient first;
    ASSERT_TRUE(first.Open(&user, 0));
    CUDPClient second;
    EXPECT_FALSE(second.Open(&user, first.GetPort())) << "unicast ports are not shared";
    EXPECT_FALSE(second.IsOpen());
    for (const char* group : {"", "239.1.1", "not an address", "0.0.0.0"})
        EXPECT_FALSE(second.OpenMulticast(&user, group, 0)) << '"' << group << '"';
    EXPECT_FALSE(second.OpenMulticast(&user, nullptr, 0));
}

// Multicast only ever runs inside a private network namespace: the test
// starts itself again under `unshare -n` and does the real work there.
constexpr const char* kInsideNamespace = "FENNOCAP_RTP_TEST_IN_NETNS";

TEST(UdpClientMulticast, ReceivesAGroupFromTheDeviceAddress) {
    if (std::getenv(kInsideNamespace) == nullptr) {
        if (std::system("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "unshare -n is not permitted here; multicast is only tested in a private namespace";
        char self[PATH_MAX] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(length, 0);
        const std::string command = std::string("unshare -n env ") + kInsideNamespace + "=1 timeout 60 '" + self +
                                    "' --gtest_filter=UdpClientMulticast.* --gtest_brief=1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return;
    }
    ASSERT_EQ(std::system("ip link set lo up && ip route add 224.0.0.0/4 dev lo"), 0);

    RecordingClientUser user;
    CUDPClient client;
    ASSERT_TRUE(client.OpenMulticast(&user, "239.255.42.7", 0));
    RecordingClientUser otherUser;  // declared first: it must outlive the client that calls it
    CUDPClient sharing;             // a second receiver of the same group and port
    ASSERT_TRUE(sharing.OpenMulticast(&otherUser, "239.255.42.7", client.GetPort()));

    LoopbackPeer device("127.0.0.1");
    in_addr interfaceAddress{};
    interfaceAddress.s_addr = Ipv4("127.0.0.1");
    ASSERT_EQ(::setsockopt(device.Handle(), IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddress, sizeof interfaceAddress),
              0);
    ASSERT_TRUE(device.SendTo(client.GetPort(), {0xAB, 0xCD}, "239.255.42.7"));
    ASSERT_TRUE(user.WaitForDatagrams(1));
    ASSERT_TRUE(otherUser.WaitForDatagrams(1));
    EXPECT_EQ(user.Taken()[0].bytes, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(user.Taken()[0].sender.address, Ipv4("127.0.0.1")) << "the device's address, not the group's";

    client.Close();  // leaves the group; the other member still receives
    ASSERT_TRUE(device.SendTo(sharing.GetPort(), {0xEF}, "239.255.42.7"));
    ASSERT_TRUE(otherUser.WaitForDatagrams(2));

    // The receiver and the RTCP handler on a group, as a multicast channel
    // opens them.
    struct : IRTPReceiverUser {
        void OnRTPPacket(const platform::SocketAddress&, const CRTPPacket& packet) override {
            waiter.Update([&] { sequence = packet.GetSequenceNumber(); });
        }
        void OnReceiveTimeout() override {}
        void OnReceiverClosed() override {}
        Waiter waiter;
        int sequence = -1;
    } packets;
    CRTPReceiver receiver;
    receiver.SetUser(&packets);
    ASSERT_TRUE(receiver.OpenMulticast("239.255.42.8", 0));
    ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(4242), "239.255.42.8"));
    EXPECT_TRUE(packets.waiter.WaitFor([&] { return packets.sequence == 4242; }));

    CRTCPHandler handler;
    ASSERT_TRUE(handler.StartMulticast(Ipv4("127.0.0.1"), "239.255.42.8", 0));
    const Bytes senderReport = {0x80, 200, 0x00, 0x06, 1, 2, 3, 4, 0, 0, 5, 6, 7, 8,
                                0,    0,   0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_TRUE(device.SendTo(handler.GetPort(), senderReport, "239.255.42.8"));
    const Bytes report = device.Receive();
    ASSERT_EQ(report.size(), 32u) << "answered to the device's own address";
    EXPECT_EQ(Bytes(report.begin() + 24, report.begin() + 28), (Bytes{5, 6, 7, 8}));
}

}  // namespace
}  // namespace norvane
