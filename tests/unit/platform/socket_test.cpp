/*
 * Exercises the socket wrapper over loopback. OpenPair binds two UDP sockets on ports chosen by
 * the system and aims the sender at the receiver's port. Each test sends with SendTo, waits with
 * WaitReadable, then reads with ReceiveFrom or ReceiveBatch. WaitReadable can also watch an Event,
 * and its outcome tells Woken, Readable and TimedOut apart. The last test covers a refused TCP
 * connect and the IPv4 text helpers.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace norvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The receiver, the sender, and target, the receiver's loopback address that every SendTo aims at.
struct UdpPair {
    Socket receiver;
    Socket sender;
    SocketAddress target;
};

// Uses EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
// void.
UdpPair OpenPair() {
    UdpPair pair;
    SocketError error = SocketError::None;
    pair.receiver = Socket::OpenUdp({}, error);
    EXPECT_TRUE(pair.receiver.IsOpen()) << static_cast<int>(error);
    pair.sender = Socket::OpenUdp({}, error);
    EXPECT_TRUE(pair.sender.IsOpen()) << static_cast<int>(error);
    pair.target = MakeSocketAddress("127.0.0.1", pair.receiver.LocalPort());
    // A zero port here would leave target unusable for every send that follows.
    EXPECT_NE(pair.target.port, 0);
    return pair;
}

TEST(PlatformSocketTest, DatagramsArriveWithTheirSenderAndAnOversizedOneIsReportedWithItsLength) {
    UdpPair pair = OpenPair();
    SocketError error = SocketError::None;
    const std::vector<std::uint8_t> small(40, 0x5A);
    const std::vector<std::uint8_t> large(3000, 0xA5);
    ASSERT_EQ(pair.sender.SendTo(small.data(), small.size(), pair.target, error), 40);
    // The 3000-byte datagram is larger than the 1500-byte receive buffer below, so the second
    // receive must report it as too long.
    ASSERT_EQ(pair.sender.SendTo(large.data(), large.size(), pair.target, error), 3000);

    ASSERT_EQ(pair.receiver.WaitReadable(nullptr, 5000, error), WaitOutcome::Readable);
    std::uint8_t buffer[1500];
    SocketAddress from;
    std::size_t fullLength = 0;
    // The false argument makes this a waiting receive. fullLength gives the datagram's real size,
    // which equals the return value when the datagram fits.
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), 40);
    EXPECT_EQ(fullLength, 40u);
    EXPECT_EQ(buffer[39], 0x5A);
    // Only the address part of the sender is compared with loopback; MakeSocketAddress with port 0
    // supplies just that part.
    EXPECT_EQ(from.address, MakeSocketAddress("127.0.0.1", 0).address);
    EXPECT_EQ(from.port, pair.sender.LocalPort());

    ASSERT_EQ(pair.receiver.WaitReadable(nullptr, 5000, error), WaitOutcome::Readable);
    // The oversized datagram returns -1 with MessageTooLong, yet fullLength still reports 3000, so
    // the caller learns how much was cut.
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), -1);
    EXPECT_EQ(error, SocketError::MessageTooLong);
    EXPECT_EQ(fullLength, 3000u);

    // The failed receive still took the datagram off the queue. The queue is now empty, and the
    // non-waiting receive (true) fails with WouldBlock.
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, true, fullLength, error), -1);
    EXPECT_EQ(error, SocketError::WouldBlock) << "nothing left, and a non-waiting receive says so";
}

TEST(PlatformSocketTest, ABatchReceiveTakesWhatIsQueuedInOrderWithEachRealLength) {
    UdpPair pair = OpenPair();
    SocketError error = SocketError::None;
    // Lengths and fills per datagram: two that fit, one too long for its
    // slot, one that fits, one too long again (the batch's last to spill).
    const std::vector<std::size_t> lengths = {40, 100, 3000, 1, 2500};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::vector<std::uint8_t> datagram(lengths[i], static_cast<std::uint8_t>(0x10 + i));
        ASSERT_EQ(pair.sender.SendTo(datagram.data(), datagram.size(), pair.target, error),
                  static_cast<long>(datagram.size()));
    }
    ASSERT_EQ(pair.receiver.WaitReadable(nullptr, 5000, error), WaitOutcome::Readable);

    // Eight 1500-byte slots are carved from one block. A datagram longer than its slot spills the
    // rest into the separate overflow buffer.
    std::vector<std::uint8_t> storage(8 * 1500);
    std::vector<DatagramSlot> slots(8);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        slots[i].buffer = storage.data() + i * 1500;
        slots[i].capacity = 1500;
    }
    std::vector<std::uint8_t> overflow(4096);
    // A loaded machine may not have queued all five yet: collect what each
    // call gives, a bounded number of times.
    std::vector<std::size_t> got;
    // Makes at most 50 non-waiting calls and stops once five lengths are collected. An empty queue
    // shows as WouldBlock and is followed by a short sleep.
    for (int call = 0; call < 50 && got.size() < lengths.size(); ++call) {
        const long count =
            pair.receiver.ReceiveBatch(slots.data(), slots.size(), overflow.data(), overflow.size(), true, error);
        if (count < 0) {
            ASSERT_EQ(error, SocketError::WouldBlock);
            std::this_thread::sleep_for(10ms);
            continue;
        }
        for (long i = 0; i < count; ++i) {
            const DatagramSlot& slot = slots[static_cast<std::size_t>(i)];
            const std::size_t index = got.size();
            got.push_back(slot.length);
            EXPECT_EQ(slot.sender.port, pair.sender.LocalPort());
            // Checks the last byte that fit in the slot, which holds the fill 0x10 plus the
            // datagram's index. For the third datagram (3000 bytes), min(3000, 1500) - 1 reads
            // buffer[1499] and expects 0x12.
            EXPECT_EQ(slot.buffer[std::min(slot.length, slot.capacity) - 1], 0x10 + index) << "datagram " << index;
            if (index == lengths.size() - 1) {
                // The last datagram is 2500 bytes in a 1500-byte slot, so its remaining 1000 bytes
                // sit in overflow. overflow[2500 - 1500 - 1] = overflow[999] must hold its fill,
                // 0x14.
                EXPECT_EQ(overflow[slot.length - slot.capacity - 1], 0x10 + index) << "the last spill is whole";
            }
        }
    }
    EXPECT_EQ(got, lengths) << "order kept, oversized ones told with their real length";

    EXPECT_EQ(pair.receiver.ReceiveBatch(slots.data(), slots.size(), nullptr, 0, true, error), -1);
    EXPECT_EQ(error, SocketError::WouldBlock) << "nothing left, and a non-waiting batch says so";

    // More queued than slots: one call fills every slot and leaves the rest.
    const std::uint8_t one = 7;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(pair.sender.SendTo(&one, 1, pair.target, error), 1);
    std::size_t taken = 0;
    for (int call = 0; call < 50 && taken < 3; ++call) {
        // Only two slots are offered for three queued datagrams, so one call returns at most 2 and
        // the third is left for a later call.
        const long count = pair.receiver.ReceiveBatch(slots.data(), 2, nullptr, 0, true, error);
        if (count < 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ASSERT_LE(count, 2);
        taken += static_cast<std::size_t>(count);
    }
    EXPECT_EQ(taken, 3u);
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
    // The manual stop event is set after 50 ms, so the wait ends Woken well before its 10-second
    // time-out.
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 10000, error), WaitOutcome::Woken);
    EXPECT_LT(Clock::now() - start, 5s);
    setter.join();
    EXPECT_TRUE(stop.IsSignalled()) << "the wait does not consume the event";

    // Woken wins over readable when both are ready.
    const std::uint8_t byte = 1;
    ASSERT_EQ(pair.sender.SendTo(&byte, 1, pair.target, error), 1);
    std::this_thread::sleep_for(20ms);
    // A datagram is now queued while stop is still set. The 20 ms sleep lets it arrive, and the
    // wait must still report Woken.
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 1000, error), WaitOutcome::Woken);
    stop.Reset();
    // After Reset only the datagram is ready, so the same wait now reports Readable.
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 1000, error), WaitOutcome::Readable);
    std::uint8_t buffer[16];
    SocketAddress from;
    std::size_t fullLength = 0;
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), 1);

    // The queue is empty and stop is reset, so only the 30 ms time-out can end this wait.
    EXPECT_EQ(pair.receiver.WaitReadable(&stop, 30, error), WaitOutcome::TimedOut);
    // A receive after the waits still waits out its time-out.
    ASSERT_TRUE(pair.receiver.SetReceiveTimeout(200));
    const auto before = Clock::now();
    // With a 200 ms receive time-out, the waiting receive fails after at least 150 ms, leaving
    // room for coarse timers. Either TimedOut or WouldBlock is accepted as the error.
    EXPECT_EQ(pair.receiver.ReceiveFrom(buffer, sizeof buffer, from, false, fullLength, error), -1);
    EXPECT_GE(Clock::now() - before, 150ms);
    EXPECT_TRUE(error == SocketError::TimedOut || error == SocketError::WouldBlock) << static_cast<int>(error);
}

TEST(PlatformSocketTest, StreamConnectAndNameFailuresAreTold) {
    SocketError error = SocketError::None;
    TcpSocketOptions options;
    options.connectTimeoutMs = 3000;
    // Nothing listens on port 1 of loopback, so the connect must end as refused within its
    // 3-second connect time-out.
    Socket refused = Socket::ConnectTcp("127.0.0.1", 1, options, error);
    EXPECT_FALSE(refused.IsOpen());
    EXPECT_EQ(error, SocketError::ConnectionRefused);

    std::uint32_t address = 0;
    EXPECT_TRUE(ParseIpv4("10.1.2.3", address));
    EXPECT_EQ(FormatIpv4(address), "10.1.2.3");
    // A text with only three parts is not an IPv4 address.
    EXPECT_FALSE(ParseIpv4("10.1.2", address));
    EXPECT_EQ(ResolveIpv4("127.0.0.1"), MakeSocketAddress("127.0.0.1", 0).address);
    // An empty name resolves to 0.
    EXPECT_EQ(ResolveIpv4(""), 0u);
}

}  // namespace
}  // namespace norvane::platform
