#include "media/rtp_receiver.h"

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
        consumerAwake_ = true;
    }
    dataEvent_.Reset();
    char name[48];
    std::snprintf(name, sizeof name, "RTP Packet Queue (%hu)", port);
    return StartThread(name);
}

void CRTPReceiver::Close() {
    StopEvent().Set();
    if (client_ != nullptr) {
        client_->Close();  // its OnClosed reaches the user as OnReceiverClosed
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
    std::vector<Item> dropped;
    {
        CSpinLockGuard guard(lock_);
        dropped.swap(queue_);
        queuedBytes_ = 0;
    }
}

void CRTPReceiver::OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                          std::uint32_t length) {
    if (client == nullptr || client != currentClient_.load())
        return;
    Item item{sender, CRTPPacket{}};
    if (!item.packet.Parse(bytes, length) || Stopping())
        return;

    bool wake = false;
    {
        CSpinLockGuard guard(lock_);
        if (queue_.size() >= maxPackets_ || queuedBytes_ + length > maxBytes_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        queue_.push_back(std::move(item));
        queuedBytes_ += length;
        wake = !consumerAwake_;
        consumerAwake_ = true;
    }
    if (wake)
        dataEvent_.Set();
}

void CRTPReceiver::OnTimeout(IRTPClient* client) {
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
    std::vector<Item> batch;
    for (;;) {
        if (Stopping())
            break;
        {
            CSpinLockGuard guard(lock_);
            if (queue_.empty()) {
                consumerAwake_ = false;
            } else {
                batch.swap(queue_);  // both keep their capacity: no allocation per burst
                queuedBytes_ = 0;
            }
        }
        if (batch.empty()) {
            const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, 1000);
            if (signalled == 0)
                break;
            CSpinLockGuard guard(lock_);
            consumerAwake_ = true;
            continue;
        }
        for (const Item& item : batch) {
            if (Stopping())
                break;
            if (IRTPReceiverUser* user = user_.load())
                user->OnRTPPacket(item.sender, item.packet);
        }
        batch.clear();
    }
    EmptyQueue();
}

}  // namespace norvane
