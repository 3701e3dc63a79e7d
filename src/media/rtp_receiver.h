#pragma once

#include "platform/socket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/spin_lock.h"
#include "base/threads.h"
#include "media/rtp_client.h"
#include "media/rtp_packet.h"

namespace norvane {

class CUDPClient;

// Called on the receiver's delivery thread, one call at a time.
class IRTPReceiverUser {
public:
    virtual ~IRTPReceiverUser() = default;
    virtual void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) = 0;
    virtual void OnReceiveTimeout() = 0;
    virtual void OnReceiverClosed() = 0;
};

// Receives RTP on a UDP port: the socket thread parses and queues, a second
// thread delivers the queue in arrival order, so a slow consumer lengthens the
// queue instead of making the kernel drop datagrams.
class CRTPReceiver : public IRTPClientUser, public CBaseThread {
public:
    // A consumer that stops taking packets must not exhaust memory: past
    // either limit new packets are dropped (and counted) until it catches up.
    static constexpr std::size_t kDefaultMaxQueuedPackets = 8192;
    static constexpr std::size_t kDefaultMaxQueuedBytes = 32u << 20;

    explicit CRTPReceiver(IDriver* driver = nullptr);
    ~CRTPReceiver() override;

    bool Open(std::uint16_t port);
    bool OpenMulticast(const char* groupAddress, std::uint16_t port);
    void Close();
    void SetUser(IRTPReceiverUser* user) { user_.store(user); }
    std::uint16_t GetPort();
    // The client whose datagrams are taken; null while closed.
    IRTPClient* GetClient() const { return currentClient_.load(); }

    void SetQueueLimits(std::size_t maxPackets, std::size_t maxBytes);
    // For the clients opened after it: how long the socket thread lets a
    // burst gather (CUDPClient::SetCoalescingWait); the client's default
    // until called.
    void SetCoalescingWait(std::uint32_t milliseconds) { coalescingWaitMs_ = milliseconds; }
    std::uint64_t GetDroppedCount() const { return dropped_.load(std::memory_order_relaxed); }
    std::size_t GetQueuedCount();
    // How often the socket thread woke the delivery thread.
    std::uint64_t GetDeliveryWakeCount() const { return deliveryWakes_.load(std::memory_order_relaxed); }

    // IRTPClientUser, on the socket thread.
    void OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                std::uint32_t length) override;
    void OnDatagrams(IRTPClient* client, const ReceivedDatagram* datagrams, std::size_t count) override;
    void OnQueueDrained(IRTPClient* client) override;
    void OnTimeout(IRTPClient* client) override;
    void OnClosed(IRTPClient* client) override;

protected:
    void Run() override;

private:
    struct Item {
        platform::SocketAddress sender;
        std::uint32_t length = 0;  // of the datagram, counted against the byte limit
        CRTPPacket packet;
    };
    using ItemPointer = std::unique_ptr<Item>;
    using Items = std::vector<ItemPointer>;

    // Delivered items wait here to carry the next packets, so a stream in its
    // stride allocates nothing per datagram. Bounded both ways: what a burst
    // beyond the pool needed is freed once delivered.
    static constexpr std::size_t kPoolItems = 128;
    static constexpr std::size_t kPoolBytes = 256 * 1024;

    // A hand-over wakes a sleeping delivery thread at once only when the
    // queue has grown this far (a socket thread that keeps finding more must
    // not let it fill); below that the wake waits for the burst's end.
    static constexpr std::size_t kEarlyWakePackets = 256;

    // Queues a batch; `holdWake`: the client reports the end of the burst.
    void Enqueue(IRTPClient* client, const ReceivedDatagram* datagrams, std::size_t count, bool holdWake);
    void WakeConsumer();
    bool StartDelivery(std::uint16_t port);
    bool Stopping() { return StopEvent().Handle()->IsSignalled(); }
    void EmptyQueue();
    // Under lock_: delivered items back into the pool as far as it has room;
    // the rest go to `released`, to be freed after the lock is let go.
    void Recycle(Items& delivered, Items& released);
    static std::size_t Footprint(const Item& item);

    std::shared_ptr<CUDPClient> client_;
    std::atomic<IRTPClient*> currentClient_{nullptr};
    std::atomic<IRTPReceiverUser*> user_{nullptr};
    CSpinLock lock_;
    Items queue_;  // guarded by lock_
    std::size_t queuedBytes_ = 0;
    Items pool_;  // guarded by lock_
    std::size_t pooledBytes_ = 0;
    // Items the socket thread parses into; only that thread touches them.
    Items spare_;
    // False only while the delivery thread is about to wait with an empty
    // queue; the producer sets the data event only then, so a burst costs one
    // wake-up and a consumer that is already awake costs no system call.
    bool consumerAwake_ = true;
    // Socket thread only: packets were queued for a consumer left asleep
    // until the client reports the burst complete.
    bool wakeHeld_ = false;
    std::atomic<std::uint64_t> deliveryWakes_{0};
    std::optional<std::uint32_t> coalescingWaitMs_;
    std::size_t maxPackets_ = kDefaultMaxQueuedPackets;
    std::size_t maxBytes_ = kDefaultMaxQueuedBytes;
    std::atomic<std::uint64_t> dropped_{0};
    CEvent dataEvent_{false};
};

}  // namespace norvane
