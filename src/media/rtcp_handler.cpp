#include "media/rtcp_handler.h"

#include <chrono>
#include <random>

#include "platform/clock.h"

namespace norvane {
CRTCPHandler::CRTCPHandler(IDriver* driver) : CBaseThread(driver), m_client(driver)
{
    m_client.SetTimeout(1000);
    m_client.SetBufferSize(1536);
}

CRTCPHandler::~CRTCPHandler()
{
    m_byeUser.store(nullptr);
    Stop();
}

void CRTCPHandler::ChooseLocalSsrc()
{
    std::uint8_t guid[16] = {};
    bool usable = platform::CreateGuid(guid);
    if (usable) {
        usable = false;
        for (std::uint8_t byte : guid)
            usable = usable || byte != 0;
    }
    if (usable) {
        for (int i = 0; i < 4; ++i)
            m_localSsrc[i] = guid[i];
        return;
    }
    std::mt19937 generator(static_cast<std::uint32_t>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    const std::uint32_t value = generator();
    m_localSsrc = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

bool CRTCPHandler::Prepare(std::uint32_t expectedSender)
{
    if (m_client.IsOpen() || expectedSender == 0)
        return false;
    // A previous session's thread may still be winding down.
    StopThread(5000);
    CSpinLockGuard guard(m_lock);
    m_peerKnown = false;
    m_peer = sockaddr_in{};
    m_reportDue.Reset();
    m_sequence.Clear();
    m_lastSenderReport = RtcpSenderReportEcho{};
    m_senderReportTimeKnown = false;
    m_senderReportArrivalMs = 0;
    ChooseLocalSsrc();
    return true;
}

bool CRTCPHandler::Start(std::uint32_t expectedSender, std::uint16_t port)
{
    if (!Prepare(expectedSender))
        return false;
    m_expectedSender.store(expectedSender);
    if (!m_client.Open(this, port))
        return false;
    m_client.SetTimeout(1000);
    if (!StartThread("RTCP Handler Thread")) {
        m_client.Close();
        return false;
    }
    return true;
}

bool CRTCPHandler::StartMulticast(std::uint32_t expectedSender, const char* groupAddress, std::uint16_t port)
{
    if (!Prepare(expectedSender))
        return false;
    m_expectedSender.store(expectedSender);
    if (!m_client.OpenMulticast(this, groupAddress, port))
        return false;
    m_client.SetTimeout(1000);
    if (!StartThread("RTCP Handler Thread")) {
        m_client.Close();
        return false;
    }
    return true;
}

void CRTCPHandler::Stop()
{
    bool sayBye = false;
    sockaddr_in peer{};
    std::array<std::uint8_t, kByeLength> bye{};
    {
        CSpinLockGuard guard(m_lock);
        sayBye = m_peerKnown;
        peer = m_peer;
        bye = BuildBye(m_lastSenderReport.versionBits, m_localSsrc);
        m_peerKnown = false;
    }
    // Never send while holding m_lock: the client's lock is held across the
    // join of its receive thread, which takes m_lock in OnData.
    if (sayBye)
        m_client.SendTo(peer, bye.data(), static_cast<std::uint32_t>(bye.size()));
    m_client.Close();
    StopThread(5000);
}

std::array<std::uint8_t, 4> CRTCPHandler::GetLocalSsrc()
{
    CSpinLockGuard guard(m_lock);
    return m_localSsrc;
}

void CRTCPHandler::OnRtpSequence(std::uint16_t sequence)
{
    CSpinLockGuard guard(m_lock);
    m_sequence.Update(sequence);
}

void CRTCPHandler::OnData(IRTPClient* client, const sockaddr_in& sender, const std::uint8_t* bytes,
                          std::uint32_t length)
{
    if (client != &m_client || sender.sin_addr.s_addr != m_expectedSender.load() || length < 4)
        return;
    bool byeReceived = false;
    WalkCompoundRtcp(bytes, length, [&](std::uint8_t type, const std::uint8_t* packet, std::size_t packetLength) {
        RtcpSenderReportEcho echo;
        if (type == kRtcpSenderReport && ReadSenderReport(packet, packetLength, echo)) {
            CSpinLockGuard guard(m_lock);
            if (!m_peerKnown) {
                m_peer = sender;
                m_peerKnown = true;
            }
            m_lastSenderReport = echo;
            m_senderReportArrivalMs = platform::MonotonicMilliseconds();
            m_senderReportTimeKnown = true;
            m_reportDue.Set();
        } else if (type == kRtcpBye) {
            CSpinLockGuard guard(m_lock);
            if (m_peerKnown) {
                m_peerKnown = false;
                byeReceived = true;
            }
        }
    });
    // Outside the lock: the user may well stop this handler in answer.
    if (byeReceived)
        if (IRTCPHandlerUser* user = m_byeUser.load())
            user->OnRemoteBye();
}

void CRTCPHandler::SendReceiverReport()
{
    sockaddr_in peer{};
    std::array<std::uint8_t, kReceiverReportLength> report{};
    {
        CSpinLockGuard guard(m_lock);
        if (!m_peerKnown)
            return;
        peer = m_peer;
        const std::uint32_t delay = platform::MonotonicMilliseconds() - m_senderReportArrivalMs;
        report = BuildReceiverReport(m_lastSenderReport, m_localSsrc, m_sequence.ExtendedHighest(),
                                     m_senderReportTimeKnown, delay);
    }
    if (m_client.SendTo(peer, report.data(), static_cast<std::uint32_t>(report.size()))) {
        m_reportsSent.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    CSpinLockGuard guard(m_lock);
    m_peerKnown = false;
}

void CRTCPHandler::Run()
{
    CEvent* events[2] = {&StopEvent(), &m_reportDue};
    for (;;) {
        const std::uint32_t signalled = CEvent::WaitForEvents(events, 2, 10000);
        if (signalled == 0 || StopEvent().Handle()->IsSignalled())
            return;
        if (signalled == 1)
            SendReceiverReport();
    }
}

} // namespace norvane
