#pragma once

#include "platform/socket.h"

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
    void SetByeUser(IRTCPHandlerUser* user) { byeUser_.store(user); }
    // For every RTP packet the channel accepts (its delivery thread).
    void OnRtpSequence(std::uint16_t sequence);
    std::uint16_t GetPort() { return client_.GetPort(); }

    std::array<std::uint8_t, 4> GetLocalSsrc();
    std::uint64_t GetReportsSent() const { return reportsSent_.load(std::memory_order_relaxed); }

    // IRTPClientUser, on the socket thread.
    void OnData(IRTPClient* client, const platform::SocketAddress& sender, const std::uint8_t* bytes,
                std::uint32_t length) override;
    void OnTimeout(IRTPClient*) override {}
    void OnClosed(IRTPClient*) override {}

protected:
    void Run() override;

private:
    bool Prepare(std::uint32_t expectedSender);
    void ChooseLocalSsrc();
    void SendReceiverReport();

    CUDPClient client_;
    std::atomic<std::uint32_t> expectedSender_{0};
    std::atomic<IRTCPHandlerUser*> byeUser_{nullptr};
    CSpinLock lock_;
    // Guarded by lock_.
    bool peerKnown_ = false;
    platform::SocketAddress peer_{};
    RtcpSequenceState sequence_;
    RtcpSenderReportEcho lastSenderReport_;
    std::array<std::uint8_t, 4> localSsrc_{};
    bool senderReportTimeKnown_ = false;
    std::uint32_t senderReportArrivalMs_ = 0;

    CEvent reportDue_{false};
    std::atomic<std::uint64_t> reportsSent_{0};
};

}  // namespace norvane
