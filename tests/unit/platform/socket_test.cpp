#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct UdpPair {
    Socket receiver;
    Socket sender;
    SocketAddress target;
};

UdpPair OpenPair() {
    UdpPair pair;
    SocketError error = SocketError::None;
    pair.receiver = Socket::OpenUdp({}, error);
    EXPECT_TRUE(pair.receiver.IsOpen()) << static_cast<int>(error);
    pair.sender = Socket::OpenUdp({}, error);
    EXPECT_TRUE(pair.sender.IsOpen()) << static_cast<int>(error);
    pair.target = MakeSocketAddress("127.0.0.1", pair.receiver.LocalPort());
    EXPECT_NE(pair.target.port, 0);
    return pair;
}

TEST(PlatformSocketTest, DatagramsArriveWithTheirSenderAndAnOversizedOneIsReportedWithItsLength) {
    UdpPair pair = OpenPair();
    SocketError error = SocketError::None;
    const std::vector<std::uint8_t> small(40, 0x5A);
    const std::vector<std::uint8_t> large(3000, 0xA5);
    ASSERT_EQ(pair.sender.SendTo(small.data(), small.size(), pair.target, error), 40);
    ASSERT_EQ(pair.sender.SendTo(large.data(), large.size(), pair.target, error), 3000);

    ASSERT_EQ(pair.receiver.WaitReadable(nullptr, 5000, error), WaitOutcome::Readable);
    std::uint8_t buffer[1500];
    SocketAddress from;
    std::size_t fullLength = 0;
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), 40);
    EXPECT_EQ(fullLength, 40u);
    EXPECT_EQ(buffer[39], 0x5A);
    EXPECT_EQ(from.address, MakeSocketAddress("127.0.0.1", 0).address);
    EXPECT_EQ(from.port, pair.sender.LocalPort());

    ASSERT_EQ(pair.receiver.WaitReadable(nullptr, 5000, error), WaitOutcome::Readable);
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), -1);
    EXPECT_EQ(error, SocketError::MessageTooLong);
    EXPECT_EQ(fullLength, 3000u);

    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, true, fullLength, error), -1);
    EXPECT_EQ(error, SocketError::WouldBlock) << "nothing left, and a non-waiting receive says so";
}

TEST(PlatformSocketTest, AWaitEndsWhenTheEventIsSetAndTheSocketStillBlocksAfterwards) {
    UdpPair pair = OpenPair();
    Event stop(true);
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        stop.Set();
    });
    SocketError error = SocketError::None;
    const auto start = Clock::now();
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 10000, error), WaitOutcome::Woken);
    EXPECT_LT(Clock::now() - start, 5s);
    setter.join();
    EXPECT_TRUE(stop.IsSignalled()) << "the wait does not consume the event";

    // Woken wins over readable when both are ready.
    const std::uint8_t byte = 1;
    ASSERT_EQ(pair.sender.SendTo(&byte, 1, pair.target, error), 1);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 1000, error), WaitOutcome::Woken);
    stop.Reset();
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 1000, error), WaitOutcome::Readable);
    std::uint8_t buffer[16];
    SocketAddress from;
    std::size_t fullLength = 0;
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), 1);

    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 30, error), WaitOutcome::TimedOut);
    // A receive after the waits still waits out its time-out.
    ASSERT_TRUE(pair.receiver.SetReceiveTimeout(200));
    const auto before = Clock::now();
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), -1);
    EXPECT_GE(Clock::now() - before, 150ms);
    EXPECT_TRUE(error == SocketError::TimedOut || error == SocketError::WouldBlock) << static_cast<int>(error);
}

TEST(PlatformSocketTest, StreamConnectAndNameFailuresAreTold) {
    SocketError error = SocketError::None;
    TcpSocketOptions options;
    options.connectTimeoutMs = 3000;
    Socket refused = Socket::ConnectTcp("127.0.0.1", 1, options, error);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(error, SocketError::ConnectionRefused);

    std::uint32_t address = 0;
    EXPECT_TRUE(ParseIpv4("10.1.2.3", address));
    EXPECT_EQ(FormatIpv4(address), "10.1.2.3");
    EXPECT_FALSE(ParseIpv4("10.1.2", address));
    EXPECT_EQ(ResolveIpv4("127.0.0.1"), MakeSocketAddress("127.0.0.1", 0).address);
    EXPECT_EQ(ResolveIpv4(""), 0u);
}

}  // namespace
}  // namespace norvane::platform
