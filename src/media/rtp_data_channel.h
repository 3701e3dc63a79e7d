#pragma once
// The thread bases of channels that carry other data than video (audio):
// CBaseRTPDataChannel receives on a unicast port pair that it finds itself,
// CBaseMulticastRTSPDataChannel joins the multicast group that an RTSP
// description names. Both watch the data and reconnect after silence; the
// subclass fills in the device set-up, the session and the packet handling.

#include <cstdint>
#include <string>

#include "base/idriver.h"
#include "base/threads.h"
#include "media/data_timer.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/rtsp_client.h"

namespace norvane {

// What both bases share: the thread with its bounded stop, the device's
// address and packets, the RTP receiver and RTCP handler, and the data timer
// that the thread watches.
class CBaseDataChannel : private CBaseThread, public IRTPReceiverUser {
public:
    CBaseDataChannel(IDriver* driver, std::uint32_t hostValue);
    ~CBaseDataChannel() override;

    // IRTPReceiverUser (the receiver's delivery thread): datagrams from any
    // address but the device's are dropped.
    void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

protected:
    using CBaseThread::IsRunning;
    using CBaseThread::IsStopping;
    using CBaseThread::StartThread;
    using CBaseThread::StopEvent;
    bool StartChannelThread(const char* name) { return StartThread(name); }
    // Raises the stop event, lets the subclass abort what blocks, and waits
    // for the thread within the device's limits.
    void StopChannelThread();

    virtual void OnPacket(const CRTPPacket& packet) = 0;
    // Called on the stopping thread before the wait: cancels blocking work.
    virtual void Abort() {}

    // A packet of the device's stream: it counts as data, goes to the RTCP
    // handler and then to the subclass.
    void AcceptPacket(const CRTPPacket& packet);

    IDriver* ChannelDriver() const { return driver_; }
    std::uint32_t HostValue() const { return hostValue_; }

    bool networkStarted_ = false;
    std::uint32_t deviceAddress_ = 0;  // network byte order
    CRTPReceiver rtpReceiver_;
    IDriver* driver_;
    std::uint32_t hostValue_;
    CEvent reconnectEvent_{false};
    CDataTimer dataTimer_;
    CManualEvent packetEvent_;
    CRTCPHandler rtcpHandler_;
};

class CBaseRTPDataChannel : public CBaseDataChannel {
public:
    // How often the thread looks at the data timer.
    static constexpr std::uint32_t kWatchIntervalMs = 2000;

    CBaseRTPDataChannel(IDriver* driver, std::uint32_t hostValue) : CBaseDataChannel(driver, hostValue) {}

    // Changes the first port tried (tests run several channels side by side).
    void SetFirstPort(std::uint16_t port) { firstPort_ = port; }
    std::uint16_t RtpPort() { return rtpReceiver_.GetPort(); }

protected:
    void Run() override;
    virtual bool Prepare() = 0;
    virtual bool Connect() { return true; }
    virtual void Disconnect() {}
    virtual void OnDataAlive() = 0;
    virtual void OnDataTimeout() {}
    virtual void OnDisconnected() {}
    virtual void OnStopped() {}

private:
    bool ConnectStep();
    void DisconnectStep();

    std::uint16_t firstPort_ = 3556;
};

class CBaseMulticastRTSPDataChannel : public CBaseDataChannel, public IRTSPClientUser {
public:
    static constexpr std::uint32_t kUpIntervalMs = 2000;
    static constexpr std::uint32_t kDownIntervalMs = 20;

    CBaseMulticastRTSPDataChannel(IDriver* driver, std::uint32_t hostValue);
    ~CBaseMulticastRTSPDataChannel() override;

    // IRTSPClientUser (the RTSP client thread); SdpInfoReceived is the subclass's.
    void OnInterleavedPacket(const CRTPPacket& packet) override { AcceptPacket(packet); }
    void OnRemoteBye() override { byeEvent_.Set(); }
    void OnSessionEnded() override { sessionEndedEvent_.Set(); }

protected:
    void Run() override;
    virtual bool Prepare() = 0;
    // Fills port and path of the session (host and credentials are set).
    virtual void FillRtspParameters(RtspClientSettings& settings) = 0;
    virtual void OnConnectionLost() {}
    virtual void OnConnected() {}
    virtual void OnDisconnected() {}
    virtual void OnStopped() {}

    // The SdpInfoReceived step: joins the group and marks the session up.
    bool JoinGroup(const std::string& group, std::uint16_t port);

    CBaseRTSPClient rtspClient_;
    CManualEvent byeEvent_;
    CManualEvent sessionEndedEvent_;

private:
    bool ConnectStep();
    void DisconnectStep();
};

}  // namespace norvane
