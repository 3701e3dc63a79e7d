#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "base/spin_lock.h"
#include "base/threads.h"
#include "media/rtcp_reports.h"
#include "media/rtp_client.h"
#include "media/udp_client.h"

namespace norvane {

class IRTCPHandlerUser {
public:
    virtual ~IRTCPHandlerUser() = default;
    virtual void OnRemoteBye() = 0;
};

// The receiving side of RTCP for one stream: answers every sender report of
// the device with one receiver report, says BYE when it stops and passes on
// the device's BYE.
class CRTCPHandler : public CBaseThread, public IRTPClientUser {
public:
    explicit CRTCPHandler(IDriver* driver = nullptr);
    ~CRTCPHandler() override;

    // `expectedSender` is the device's IPv4 address in network byte order;
    // RTCP from any other host is ignored. Port 0 binds any free port.
    bool Start(std::uint32_t expectedSender, std::uint16_t port);
    bool StartMulticast(std::uint32_t expectedSender, const char* groupAddress, std::uint16_t port);
    void Stop();
    void SetByeUser(IRTCPHandlerUser* user) { m_byeUser.store(user); }
    // For every RTP packet the channel accepts (its delivery thread).
    void OnRtpSequence(std::uint16_t sequence);
    std::uint16_t GetPort() { return m_client.GetPort(); }

    std::array<std::uint8_t, 4> GetLocalSsrc();
    std::uint64_t GetReportsSent() const { return m_reportsSent.load(std::memory_order_relaxed); }

    // IRTPClientUser, on the socket thread.
    void OnData(IRTPClient* client, const sockaddr_in& sender, const std::uint8_t* bytes,
                std::uint32_t length) override;
    void OnTimeout(IRTPClient*) override {}
    void OnClosed(IRTPClient*) override {}

protected:
    void Run() override;

private:
    bool Prepare(std::uint32_t expectedSender);
    void ChooseLocalSsrc();
    void SendReceiverReport();

    CUDPClient m_client;
    std::atomic<std::uint32_t> m_expectedSender{0};
    std::atomic<IRTCPHandlerUser*> m_byeUser{nullptr};
    CSpinLock m_lock;
    // Guarded by m_lock.
    bool m_peerKnown = false;
    sockaddr_in m_peer{};
    RtcpSequenceState m_sequence;
    RtcpSenderReportEcho m_lastSenderReport;
    std::array<std::uint8_t, 4> m_localSsrc{};
    bool m_senderReportTimeKnown = false;
    std::uint32_t m_senderReportArrivalMs = 0;

    CEvent m_reportDue{false};
    std::atomic<std::uint64_t> m_reportsSent{0};
};

} // namespace norvane
