#include "media/rtp_receiver.h"

#include <cstdio>
#include <utility>

#include "media/udp_client.h"

namespace norvane {

CRTPReceiver::CRTPReceiver(IDriver* driver) : CBaseThread(driver) {}

CRTPReceiver::~CRTPReceiver()
{
    Close();
}

bool CRTPReceiver::Open(std::uint16_t port)
{
    Close();
    m_client = std::make_shared<CUDPClient>(Driver());
    m_currentClient.store(m_client.get());
    if (!m_client->Open(this, port)) {
        Close();
        return false;
    }
    m_client->SetBufferSize(1536);
    m_client->SetTimeout(2000);
    if (!StartDelivery(m_client->GetPort())) {
        Close();
        return false;
    }
    return true;
}

bool CRTPReceiver::OpenMulticast(const char* groupAddress, std::uint16_t port)
{
    Close();
    m_client = std::make_shared<CUDPClient>(Driver());
    m_currentClient.store(m_client.get());
    if (!m_client->OpenMulticast(this, groupAddress, port)) {
        Close();
        return false;
    }
    m_client->SetBufferSize(1536);
    m_client->SetTimeout(2000);
    if (!StartDelivery(m_client->GetPort())) {
        Close();
        return false;
    }
    return true;
}

bool CRTPReceiver::StartDelivery(std::uint16_t port)
{
    EmptyQueue();
    {
        CSpinLockGuard guard(m_lock);
        m_consumerAwake = true;
    }
    m_dataEvent.Reset();
    char name[48];
    std::snprintf(name, sizeof name, "RTP Packet Queue (%hu)", port);
    return StartThread(name);
}

void CRTPReceiver::Close()
{
    StopEvent().Set();
    if (m_client != nullptr) {
        m_client->Close();  // its OnClosed reaches the user as OnReceiverClosed
        m_currentClient.store(nullptr);
        m_client.reset();
    }
    EmptyQueue();
    StopThread(2000);
}

std::uint16_t CRTPReceiver::GetPort()
{
    return m_client != nullptr ? m_client->GetPort() : 0;
}

void CRTPReceiver::SetQueueLimits(std::size_t maxPackets, std::size_t maxBytes)
{
    CSpinLockGuard guard(m_lock);
    m_maxPackets = maxPackets;
    m_maxBytes = maxBytes;
}

std::size_t CRTPReceiver::GetQueuedCount()
{
    CSpinLockGuard guard(m_lock);
    return m_queue.size();
}

void CRTPReceiver::EmptyQueue()
{
    std::vector<Item> dropped;
    {
        CSpinLockGuard guard(m_lock);
        dropped.swap(m_queue);
        m_queuedBytes = 0;
    }
}

void CRTPReceiver::OnData(IRTPClient* client, const sockaddr_in& sender, const std::uint8_t* bytes,
                          std::uint32_t length)
{
    if (client == nullptr || client != m_currentClient.load())
        return;
    Item item{sender, CRTPPacket{}};
    if (!item.packet.Parse(bytes, length) || Stopping())
        return;

    bool wake = false;
    {
        CSpinLockGuard guard(m_lock);
        if (m_queue.size() >= m_maxPackets || m_queuedBytes + length > m_maxBytes) {
            m_dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        m_queue.push_back(std::move(item));
        m_queuedBytes += length;
        wake = !m_consumerAwake;
        m_consumerAwake = true;
    }
    if (wake)
        m_dataEvent.Set();
}

void CRTPReceiver::OnTimeout(IRTPClient* client)
{
    if (client != nullptr && client == m_currentClient.load())
        if (IRTPReceiverUser* user = m_user.load())
            user->OnReceiveTimeout();
}

void CRTPReceiver::OnClosed(IRTPClient* client)
{
    if (client != nullptr && client == m_currentClient.load())
        if (IRTPReceiverUser* user = m_user.load())
            user->OnReceiverClosed();
}

void CRTPReceiver::Run()
{
    CEvent* events[2] = {&StopEvent(), &m_dataEvent};
    std::vector<Item> batch;
    for (;;) {
        if (Stopping())
            break;
        {
            CSpinLockGuard guard(m_lock);
            if (m_queue.empty()) {
                m_consumerAwake = false;
            } else {
                batch.swap(m_queue);  // both keep their capacity: no allocation per burst
                m_queuedBytes = 0;
            }
        }
        if (batch.empty()) {
            const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, 1000);
            if (signalled == 0)
                break;
            CSpinLockGuard guard(m_lock);
            m_consumerAwake = true;
            continue;
        }
        for (const Item& item : batch) {
            if (Stopping())
                break;
            if (IRTPReceiverUser* user = m_user.load())
                user->OnRTPPacket(item.sender, item.packet);
        }
        batch.clear();
    }
    EmptyQueue();
}

} // namespace norvane
