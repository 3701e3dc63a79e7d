/*
 * Moves RTP datagrams from the UDP client's socket thread to a delivery thread through a queue
 * guarded by lock_. The socket thread parses each batch into spare_ items outside the lock, then
 * under the lock moves them to queue_, applies the packet and byte limits, and refills spare_ from
 * pool_. The delivery thread (Run) swaps out the whole queue, hands each packet to the user and
 * returns the items to the pool. consumerAwake_ and dataEvent_ hold wake-ups to one per burst.
 * Checks against currentClient_ make callbacks from any client but the current one do nothing.
 */
#include "media/rtp_receiver.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "media/udp_client.h"

namespace norvane {

CRTPReceiver::CRTPReceiver(IDriver* driver) : CBaseThread(driver) {}

CRTPReceiver::~CRTPReceiver() {
    Close();
}

bool CRTPReceiver::Open(std::uint16_t port) {
    Close();
    client_ = std::make_shared<CUDPClient>(Driver());
    if (coalescingWaitMs_.has_value())
        client_->SetCoalescingWait(*coalescingWaitMs_);
    // Stored before Open, so callbacks the client makes while opening already pass the
    // currentClient_ check.
    currentClient_.store(client_.get());
    if (!client_->Open(this, port)) {
        Close();
        return false;
    }
    client_->SetBufferSize(1536);
    client_->SetTimeout(2000);
    if (!StartDelivery(client_->GetPort())) {
        Close();
        return false;
    }
    return true;
}

bool CRTPReceiver::OpenMulticast(const char* groupAddress, std::uint16_t port) {
    Close();
    client_ = std::make_shared<CUDPClient>(Driver());
    if (coalescingWaitMs_.has_value())
        client_->SetCoalescingWait(*coalescingWaitMs_);
    currentClient_.store(client_.get());
    if (!client_->OpenMulticast(this, groupAddress, port)) {
        Close();
        return false;
    }
    client_->SetBufferSize(1536);
    client_->SetTimeout(2000);
    if (!StartDelivery(client_->GetPort())) {
        Close();
        return false;
    }
    return true;
}

bool CRTPReceiver::StartDelivery(std::uint16_t port) {
    EmptyQueue();
    {
        CSpinLockGuard guard(lock_);
        // The producer sets no event while this flag is true. The thread's first pass finds
        // whatever was queued meanwhile, and it clears the flag itself when the queue is empty.
        consumerAwake_ = true;
    }
    dataEvent_.Reset();
    char name[48];
    std::snprintf(name, sizeof name, "RTP Packet Queue (%hu)", port);
    return StartThread(name);
}

void CRTPReceiver::Close() {
    // Raised first so that Enqueue and Run see Stopping() and take or deliver nothing more.
    StopEvent().Set();
    if (client_ != nullptr) {
        client_->Close();  // its OnClosed reaches the user as OnReceiverClosed
        // Cleared only after the client's Close, so its OnClosed still passes the check. Any
        // callback after this is ignored.
        currentClient_.store(nullptr);
        client_.reset();
    }
    EmptyQueue();
    StopThread(2000);
}

std::uint16_t CRTPReceiver::GetPort() {
    return client_ != nullptr ? client_->GetPort() : 0;
}

void CRTPReceiver::SetQueueLimits(std::size_t maxPackets, std::size_t maxBytes) {
    CSpinLockGuard guard(lock_);
    maxPackets_ = maxPackets;
    maxBytes_ = maxBytes;
}

std::size_t CRTPReceiver::GetQueuedCount() {
    CSpinLockGuard guard(lock_);
    return queue_.size();
}

void CRTPReceiver::EmptyQueue() {
    Items dropped;
    Items pooled;
    {
        CSpinLockGuard guard(lock_);
        // Swapped out under the lock; the items are freed when the locals go out of scope, after
        // the lock is released.
        dropped.swap(queue_);
        queuedBytes_ = 0;
        pooled.swap(pool_);
        pooledBytes_ = 0;
    }
}

std::size_t CRTPReceiver::Footprint(const Item& item) {
    return sizeof(Item) + item.packet.GetPayloadBytes().capacity() + item.packet.GetCsrcList().capacity() +
           item.packet.GetExtensionData().capacity();
}

void CRTPReceiver::Recycle(Items& delivered, Items& released) {
    for (ItemPointer& item : delivered) {
        const std::size_t footprint = Footprint(*item);
        // The pool keeps at most 128 items and 256 KiB of their buffers. The rest are freed by the
        // caller outside the lock.
        if (pool_.size() < kPoolItems && pooledBytes_ + footprint <= kPoolBytes) {
            pooledBytes_ += footprint;
            pool_.push_back(std::move(item));
        } else {
            released.push_back(std::move(item));
        }
    }
    delivered.clear();
}

void CRTPReceiver::OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                          std::uint32_t length) {
    const ReceivedDatagram datagram{sender, bytes, length};
    Enqueue(client, &datagram, 1, false);
}

void CRTPReceiver::OnDatagrams(IRTPClient* client, const ReceivedDatagram* datagrams, std::size_t count) {
    Enqueue(client, datagrams, count, true);
}

void CRTPReceiver::OnQueueDrained(IRTPClient* client) {
    // Only a wake that Enqueue held back, and only for the current client, is released here.
    if (!wakeHeld_ || client == nullptr || client != currentClient_.load())
        return;
    wakeHeld_ = false;
    WakeConsumer();
}

void CRTPReceiver::WakeConsumer() {
    {
        CSpinLockGuard guard(lock_);
        // A consumer that is already awake rechecks the queue itself, and an empty queue needs no
        // wake.
        if (consumerAwake_ || queue_.empty())
            return;
        consumerAwake_ = true;
    }
    deliveryWakes_.fetch_add(1, std::memory_order_relaxed);
    dataEvent_.Set();
}

void CRTPReceiver::Enqueue(IRTPClient* client, const ReceivedDatagram* datagrams, std::size_t count, bool holdWake) {
    if (client == nullptr || client != currentClient_.load() || Stopping())
        return;

    // Parse outside the lock into spare items; spare_[0, parsed) hold the
    // packets in arrival order, unparsable datagrams are dropped silently.
    std::size_t parsed = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // spare_ grows on demand. A datagram that fails to parse leaves its item at index parsed,
        // and the next datagram reuses it.
        if (parsed == spare_.size())
            spare_.push_back(std::make_unique<Item>());
        Item& item = *spare_[parsed];
        if (!item.packet.Parse(datagrams[i].bytes, datagrams[i].length))
            continue;
        item.sender = datagrams[i].sender;
        item.length = datagrams[i].length;
        ++parsed;
    }
    if (parsed == 0 || Stopping())
        return;

    // One hand-over for the whole batch, which also takes pooled items for
    // the next one.
    bool wake = false;
    {
        CSpinLockGuard guard(lock_);
        bool queued = false;
        for (std::size_t i = 0; i < parsed; ++i) {
            const std::uint32_t length = spare_[i]->length;
            // An item over either limit stays in spare_ for reuse. Queued items leave null slots,
            // which the erase below removes.
            if (queue_.size() >= maxPackets_ || queuedBytes_ + length > maxBytes_) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            queue_.push_back(std::move(spare_[i]));
            queuedBytes_ += length;
            queued = true;
        }
        std::erase(spare_, nullptr);
        // Refilled from the pool up to the socket's batch size, so the next batch usually needs no
        // allocation.
        while (spare_.size() < platform::Socket::kMaxBatch && !pool_.empty()) {
            pooledBytes_ -= Footprint(*pool_.back());
            spare_.push_back(std::move(pool_.back()));
            pool_.pop_back();
        }
        if (queued && !consumerAwake_) {
            // A burst wakes the consumer once, when the client has taken all
            // of it, unless the queue grows long meanwhile.
            const bool grown =
                queue_.size() >= std::min(kEarlyWakePackets, maxPackets_ / 4) || queuedBytes_ >= maxBytes_ / 4;
            // With the default limits the early-wake threshold is min(256, 8192 / 4) = 256 packets
            // or 8 MiB. A single OnData call never holds its wake.
            wake = !holdWake || grown;
            if (wake)
                consumerAwake_ = true;
            else
                wakeHeld_ = true;
        }
    }
    if (wake) {
        deliveryWakes_.fetch_add(1, std::memory_order_relaxed);
        dataEvent_.Set();
    }
}

void CRTPReceiver::OnTimeout(IRTPClient* client) {
    // Timeouts, like closes below, count only when they come from the current client.
    if (client != nullptr && client == currentClient_.load())
        if (IRTPReceiverUser* user = user_.load())
            user->OnReceiveTimeout();
}

void CRTPReceiver::OnClosed(IRTPClient* client) {
    if (client != nullptr && client == currentClient_.load())
        if (IRTPReceiverUser* user = user_.load())
            user->OnReceiverClosed();
}

void CRTPReceiver::Run() {
    CEvent* events[2] = {&StopEvent(), &dataEvent_};
    Items batch;
    Items released;
    for (;;) {
        if (Stopping())
            break;
        {
            // One lock per wake-up: give back what was delivered, take all
            // that is queued.
            CSpinLockGuard guard(lock_);
            // The items delivered on the previous pass go back to the pool. An empty queue marks
            // the consumer asleep before it waits, so the next hand-over sets the event.
            Recycle(batch, released);
            if (queue_.empty()) {
                consumerAwake_ = false;
            } else {
                batch.swap(queue_);  // both keep their capacity: no allocation per burst
                queuedBytes_ = 0;
            }
        }
        // Items the pool had no room for are freed here, outside the lock.
        released.clear();
        if (batch.empty()) {
            // Index 0 is the stop event. The data event and the one-second timeout both lead to
            // another look at the queue.
            const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, 1000);
            if (signalled == 0)
                break;
            CSpinLockGuard guard(lock_);
            consumerAwake_ = true;
            continue;
        }
        for (const ItemPointer& item : batch) {
            // A stop ends delivery mid-batch. The rest of the batch is dropped by the cleanup
            // after the loop.
            if (Stopping())
                break;
            if (IRTPReceiverUser* user = user_.load())
                user->OnRTPPacket(item->sender, item->packet);
        }
    }
    batch.clear();
    EmptyQueue();
}

}  // namespace norvane
