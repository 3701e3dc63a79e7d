/*
 * Tests the RTP receiver end to end over loopback UDP and through its client callbacks, using a
 * user that records each delivered packet under one Waiter lock. Each test opens the receiver on
 * port 0, sends datagrams from a LoopbackPeer, then waits on the user's condition for deliveries,
 * drops, timeouts or closes. A user that holds its first callback lets a test fill the bounded
 * queue and read the dropped and queued counters. The test then releases that callback and checks
 * which packets came through. The user is declared before the receiver, so it outlives the
 * receiver in every test.
 */
#include "media/rtp_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "media/udp_client.h"
#include "rtp_test_sockets.h"

namespace norvane {
namespace {

using namespace norvane::test;

// Records every callback under waiter's mutex, so tests can wait on the fields and read them
// without races; while hold is set, each delivery blocks until Release clears holding.
class RecordingReceiverUser : public IRTPReceiverUser {
public:
    void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) override {
        // Counting entries before any hold lets a test see that a packet was taken off the queue
        // while its callback is still stuck.
        waiter.Update([&] { ++entered; });
        // Waits outside the Update lock so that Release can take it; the 5 s cap keeps a test from
        // hanging if Release is never called.
        if (hold.load())
            waiter.WaitFor([&] { return !holding; }, 5000ms);
        waiter.Update([&] {
            sequences.push_back(packet.GetSequenceNumber());
            senders.push_back(sender.address);
            payloadSizes.push_back(packet.GetPayloadLength());
            payloads.emplace_back(packet.GetPayload(), packet.GetPayload() + packet.GetPayloadLength());
            // exchange returns the previous flag, so if another call were already inside,
            // concurrent latches true and stays true.
            concurrent = concurrent || inside.exchange(true);
            inside = false;
        });
    }
    void OnReceiveTimeout() override {
        waiter.Update([&] { ++timeouts; });
    }
    void OnReceiverClosed() override {
        waiter.Update([&] { ++closes; });
    }

    // Takes the same mutex as Update, so the count is never read while a callback is appending.
    std::size_t Count() {
        std::lock_guard<std::mutex> guard(waiter.Mutex());
        return sequences.size();
    }
    void Release() {
        waiter.Update([&] { holding = false; });
    }

    // Its mutex guards every non-atomic field below, and its condition wakes WaitFor after each
    // callback.
    Waiter waiter;
    // Set by the test thread and read by the delivery thread without the lock, hence atomic.
    std::atomic<bool> hold{false};
    // Starts true so a held callback waits; once Release clears it, later callbacks pass straight
    // through even with hold still set.
    bool holding = true;
    std::atomic<bool> inside{false};
    bool concurrent = false;
    std::vector<std::uint16_t> sequences;
    std::vector<std::uint32_t> senders;
    std::vector<std::uint32_t> payloadSizes;
    std::vector<Bytes> payloads;
    int entered = 0;
    int timeouts = 0;
    int closes = 0;
};

TEST(RtpReceiver, DeliversParsedPacketsInArrivalOrderAndDropsGarbage) {
    RecordingReceiverUser user;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    ASSERT_TRUE(receiver.Open(0));
    ASSERT_NE(receiver.GetPort(), 0);

    LoopbackPeer device;
    // Arrival order is delivery order, even when the sequence goes backwards.
    const std::vector<std::uint16_t> order = {5, 6, 4, 65535, 0, 7};
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(order[i])));
        if (i == 2) {
            // Both malformed datagrams go in after sequence 4, so getting exactly the six good
            // sequences in order shows each was dropped without disturbing the rest.
            ASSERT_TRUE(device.SendTo(receiver.GetPort(), Bytes(12, 0x80))) << "too short";
            // 0x40 puts 01 in the top two bits of the first byte, which is RTP version 1.
            ASSERT_TRUE(device.SendTo(receiver.GetPort(), Bytes(40, 0x40))) << "version 1";
        }
    }
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() >= order.size(); }));
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    EXPECT_EQ(user.sequences, order);
    // Ipv4 yields inet_pton's s_addr, so the sender address is expected in that same byte order.
    EXPECT_EQ(user.senders.front(), Ipv4("127.0.0.1"));
    EXPECT_FALSE(user.concurrent);
}

TEST(RtpReceiver, IgnoresDataFromAnyOtherClient) {
    RecordingReceiverUser user;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    ASSERT_TRUE(receiver.Open(0));
    CUDPClient stranger;
    const Bytes packet = RtpPacket(1);
    // stranger is not the receiver's own client, so this data, timeout and close must all be
    // ignored; the real datagram sent afterwards shows the receiver still works.
    receiver.OnData(&stranger, platform::MakeSocketAddress("127.0.0.1", 1), packet.data(),
                    static_cast<std::uint32_t>(packet.size()));
    receiver.OnTimeout(&stranger);
    receiver.OnClosed(&stranger);
    LoopbackPeer device;
    ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(2)));
    ASSERT_TRUE(user.waiter.WaitFor([&] { return !user.sequences.empty(); }));
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    // Only sequence 2 arrives, because the directly fed sequence 1 was dropped.
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{2}));
    EXPECT_EQ(user.timeouts, 0);
    EXPECT_EQ(user.closes, 0);
}

TEST(RtpReceiver, QueueIsBoundedWhileTheConsumerIsStuck) {
    RecordingReceiverUser user;
    user.hold = true;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    // At most 4 queued packets, with a 1 MiB byte cap that this test never reaches.
    receiver.SetQueueLimits(4, 1 << 20);
    ASSERT_TRUE(receiver.Open(0));
    LoopbackPeer device;

    ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(0)));  // taken, then stuck in the user
    // Packet 0 is off the queue and blocked in the callback, so the ten that follow can only
    // queue.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.entered == 1; }));
    for (std::uint16_t s = 1; s <= 10; ++s)
        ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(s)));
    // Of the 10 sent, 4 fit, so 6 are dropped.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return receiver.GetDroppedCount() == 6; }));
    EXPECT_EQ(receiver.GetQueuedCount(), 4u);

    user.Release();
    // Packet 0 plus the four queued gives 5 deliveries.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() == 5; }));
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{0, 1, 2, 3, 4})) << "the newest are dropped, order kept";
}

TEST(RtpReceiver, QueueByteLimitCountsPayloads) {
    RecordingReceiverUser user;
    user.hold = true;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    // A packet limit of 1000 leaves only the 3000-byte cap in play.
    receiver.SetQueueLimits(1000, 3000);
    ASSERT_TRUE(receiver.Open(0));
    LoopbackPeer device;
    ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(0)));
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.entered == 1; }));
    for (std::uint16_t s = 1; s <= 5; ++s)
        ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(s, 0, 1000)));
    // Each datagram is 12 header bytes plus 1000 payload bytes; two take 2024 bytes, and a third
    // would make 3036, so 3 of the 5 are dropped.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return receiver.GetDroppedCount() == 3; }));
    EXPECT_EQ(receiver.GetQueuedCount(), 2u) << "two 1012-byte datagrams fit in 3000 bytes, a third does not";
    // Frees the blocked callback so it returns instead of waiting out its 5 s cap when the test
    // ends.
    user.Release();
}

TEST(RtpReceiver, BurstsLongerThanABatchKeepOrderAndLimitAndReusedPacketsCarryOnlyTheirOwnBytes) {
    RecordingReceiverUser user;
    user.hold = true;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    // Room for 70 of the 100 packets sent after the stuck one.
    receiver.SetQueueLimits(70, 1 << 20);
    ASSERT_TRUE(receiver.Open(0));
    LoopbackPeer device;
    // Payload sizes alternate so that reused packets shrink and grow.
    const auto send = [&](std::uint16_t sequence) {
        // Odd sequences carry 200 bytes and even ones 8, each filled with the sequence's low byte;
        // for example 201 gives 200 bytes of 201, and 256 gives 8 bytes of 0.
        const std::size_t size = sequence % 2 != 0 ? 200 : 8;
        return device.SendTo(receiver.GetPort(), RtpPacket(sequence, 0, size, static_cast<std::uint8_t>(sequence)));
    };
    ASSERT_TRUE(send(0));  // taken, then stuck in the user
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.entered == 1; }));
    for (std::uint16_t s = 1; s <= 100; ++s)  // several batches' worth
        ASSERT_TRUE(send(s));
    // Of the 100 sent, 70 are kept and 30 dropped.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return receiver.GetDroppedCount() == 30; }));
    EXPECT_EQ(receiver.GetQueuedCount(), 70u);
    // Clearing hold makes later callbacks skip the wait entirely, while Release unblocks the one
    // already waiting.
    user.hold = false;
    user.Release();
    // Packet 0 plus the queued 1 to 70.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() == 71; }));

    // A second burst runs on packets the first one left in the pool.
    for (std::uint16_t s = 201; s <= 260; ++s)
        ASSERT_TRUE(send(s));
    // The 71 from before plus the 60 of the second burst.
    ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() == 131; }));
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    std::vector<std::uint16_t> expected;
    for (std::uint16_t s = 0; s <= 70; ++s)
        expected.push_back(s);
    for (std::uint16_t s = 201; s <= 260; ++s)
        expected.push_back(s);
    EXPECT_EQ(user.sequences, expected) << "the oldest kept, in arrival order, across batches";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::size_t size = expected[i] % 2 != 0 ? 200 : 8;
        // Exact payload equality shows that no 8-byte payload carries bytes left over from an
        // earlier 200-byte one.
        EXPECT_EQ(user.payloads[i], Bytes(size, static_cast<std::uint8_t>(expected[i]))) << expected[i];
    }
}

TEST(RtpReceiver, ABurstWakesTheDeliveryThreadWhenTheClientHasTakenItAll) {
    // Each case feeds batches straight into OnDatagrams and bounds how often the delivery thread
    // is woken before and after OnQueueDrained.
    struct Case {
        const char* why;
        std::size_t batches;
        std::size_t batchSize;
        std::uint64_t wakesBeforeTheEnd;
        std::uint64_t mostWakes;
    };
    const Case cases[] = {
        {"a burst of several batches: no wake until it is all queued, then one", 3, 50, 0, 1},
        // The early start may find the consumer asleep again at the end.
        {"a burst the queue grows long with: the consumer starts early, once", 6, 64, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        RecordingReceiverUser user;
        CRTPReceiver receiver;
        receiver.SetUser(&user);
        ASSERT_TRUE(receiver.Open(0));
        // One real datagram first; once it is delivered the delivery thread
        // goes back to sleep.
        LoopbackPeer device;
        ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(0)));
        ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() == 1; }));
        // The pause lets the delivery thread go idle after packet 0, so the wake count read next
        // is a settled baseline.
        std::this_thread::sleep_for(50ms);
        const std::uint64_t wakes = receiver.GetDeliveryWakeCount();

        // This thread stands in for the client's receive thread, which has
        // nothing to take meanwhile.
        const platform::SocketAddress sender = platform::MakeSocketAddress("127.0.0.1", device.Port());
        std::uint16_t sequence = 1;
        for (std::size_t b = 0; b < c.batches; ++b) {
            std::vector<Bytes> packets;
            std::vector<ReceivedDatagram> batch;
            for (std::size_t i = 0; i < c.batchSize; ++i)
                packets.push_back(RtpPacket(sequence++));
            for (const Bytes& packet : packets)
                batch.push_back({sender, packet.data(), static_cast<std::uint32_t>(packet.size())});
            // Passing the receiver's own client gets the batch accepted, unlike the stranger's
            // data in the earlier test.
            receiver.OnDatagrams(receiver.GetClient(), batch.data(), batch.size());
        }
        // Case one sends 150 packets with no wake; case two sends 384 with exactly one early wake.
        EXPECT_EQ(receiver.GetDeliveryWakeCount() - wakes, c.wakesBeforeTheEnd);
        // Signals the end of the burst; after it, at most one more wake is allowed.
        receiver.OnQueueDrained(receiver.GetClient());
        EXPECT_LE(receiver.GetDeliveryWakeCount() - wakes, c.mostWakes);

        // sequence ends at 1 + batches × batchSize, which together with packet 0 is the expected
        // total: 151 or 385.
        ASSERT_TRUE(user.waiter.WaitFor([&] { return user.sequences.size() == sequence; }));
        std::lock_guard<std::mutex> guard(user.waiter.Mutex());
        for (std::uint16_t s = 0; s < sequence; ++s)
            ASSERT_EQ(user.sequences[s], s);
    }
}

TEST(RtpReceiver, ReportsReceiveTimeoutsAndStopsPromptly) {
    RecordingReceiverUser user;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    ASSERT_TRUE(receiver.Open(0));
    // No datagram for 2 s: one timeout report (allow generous slack).
    EXPECT_TRUE(user.waiter.WaitFor([&] { return user.timeouts >= 1; }, 4000ms));

    const auto started = std::chrono::steady_clock::now();
    // Close is timed: it must finish within 2 s even though the receive timeout is itself 2 s
    // long.
    receiver.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
    EXPECT_EQ(receiver.GetPort(), 0);
    EXPECT_FALSE(receiver.IsRunning());
    std::lock_guard<std::mutex> guard(user.waiter.Mutex());
    EXPECT_EQ(user.closes, 1);
}

TEST(RtpReceiver, CloseWhileTheConsumerIsBusyDiscardsTheRest) {
    RecordingReceiverUser user;
    user.hold = true;
    CRTPReceiver receiver;
    receiver.SetUser(&user);
    ASSERT_TRUE(receiver.Open(0));
    LoopbackPeer device;
    for (std::uint16_t s = 0; s < 50; ++s)
        ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(s)));
    // Close runs on this thread while the first callback is held; the releaser frees it after 100
    // ms so Close can finish.
    std::thread releaser([&] {
        std::this_thread::sleep_for(100ms);
        user.Release();
    });
    receiver.Close();
    releaser.join();
    // At most the held packet; the packets queued behind it must be discarded.
    EXPECT_LE(user.Count(), 1u) << "nothing more is delivered once Close began";
    // And it opens again on a fresh socket.
    ASSERT_TRUE(receiver.Open(0));
    ASSERT_TRUE(device.SendTo(receiver.GetPort(), RtpPacket(99)));
    EXPECT_TRUE(user.waiter.WaitFor([&] { return !user.sequences.empty() && user.sequences.back() == 99; }));
}

}  // namespace
}  // namespace norvane
