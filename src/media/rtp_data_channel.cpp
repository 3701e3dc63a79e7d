#include "media/rtp_data_channel.h"

#include "base/device_info.h"
#include "media/data_channel_support.h"
#include "platform/network.h"
#include "platform/socket.h"

namespace norvane {
namespace {

std::uint32_t DeviceAddressOf(IDriver* driver) {
    return driver != nullptr ? platform::ResolveIpv4(driver->GetDeviceInfo().address) : 0;
}

std::uint32_t FirstTimeout(IDriver* driver) {
    return driver != nullptr ? driver->GetDeviceInfo().timeout : 5000;
}

std::uint32_t ReconnectTime(IDriver* driver) {
    return driver != nullptr ? driver->GetDeviceInfo().reconnectTime : 15000;
}

// The longest a stop waits for the thread: one step of device set-up (each
// request bounded by the first time-out), the RTSP session's own stop and
// the wait between passes.
std::uint32_t StopLimit(IDriver* driver) {
    return FirstTimeout(driver) * 4 + 5000;
}

}  // namespace

CBaseDataChannel::CBaseDataChannel(IDriver* driver, std::uint32_t hostValue)
    : CBaseThread(driver),
      networkStarted_(platform::NetworkStartup(0x0202) == 0),
      deviceAddress_(DeviceAddressOf(driver)),
      rtpReceiver_(driver),
      driver_(driver),
      hostValue_(hostValue),
      rtcpHandler_(driver) {}

CBaseDataChannel::~CBaseDataChannel() {
    StopChannelThread();
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
    if (networkStarted_) {
        platform::NetworkCleanup();
    }
}

void CBaseDataChannel::StopChannelThread() {
    StopEvent().Set();
    // Destructors call this again after the subclass has gone: only a
    // running thread has set-up work to abort.
    if (IsRunning()) {
        Abort();
    }
    StopThread(StopLimit(driver_));
}

void CBaseDataChannel::OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) {
    // Anyone may send to the port or the group; only the device's datagrams
    // are its stream.
    if (sender.address != deviceAddress_) {
        return;
    }
    AcceptPacket(packet);
}

void CBaseDataChannel::AcceptPacket(const CRTPPacket& packet) {
    packetEvent_.Set();
    rtcpHandler_.OnRtpSequence(packet.GetSequenceNumber());
    OnPacket(packet);
}

// ---------------------------------------------------------------------------

void CBaseRTPDataChannel::DisconnectStep() {
    Disconnect();
    rtcpHandler_.Stop();
    rtpReceiver_.Close();
    OnDisconnected();
}

bool CBaseRTPDataChannel::ConnectStep() {
    DisconnectStep();
    if (IsStopping() || !Prepare()) {
        DisconnectStep();
        return false;
    }
    rtpReceiver_.SetUser(this);
    std::uint16_t lastPort = 0;
    if (!OpenDataPortPair(rtpReceiver_, rtcpHandler_, deviceAddress_, StopEvent(), packetEvent_, firstPort_,
                          lastPort) ||
        IsStopping() || !Connect()) {
        DisconnectStep();
        return false;
    }
    return true;
}

void CBaseRTPDataChannel::Run() {
    const std::uint32_t t1 = FirstTimeout(driver_);
    const std::uint32_t d = ReconnectTime(driver_);
    dataTimer_.Restart();
    ConnectStep();
    while (!StopEvent().Wait(kWatchIntervalMs)) {
        if (dataTimer_.Elapsed() < t1) {
            OnDataAlive();
            continue;
        }
        OnDataTimeout();
        reconnectEvent_.Reset();
        if (ConnectStep()) {
            CEvent* events[2] = {&StopEvent(), &reconnectEvent_};
            CEvent::WaitForEvents(events, 2, d);
        }
    }
    DisconnectStep();
    OnStopped();
}

// ---------------------------------------------------------------------------

CBaseMulticastRTSPDataChannel::CBaseMulticastRTSPDataChannel(IDriver* driver, std::uint32_t hostValue)
    : CBaseDataChannel(driver, hostValue), rtspClient_(driver, "audio multicast") {}

CBaseMulticastRTSPDataChannel::~CBaseMulticastRTSPDataChannel() {
    // The receiver and the RTCP handler call into this class (its events):
    // they stop before its members go, not in the base's destructor.
    StopChannelThread();
    rtspClient_.Close();
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
}

bool CBaseMulticastRTSPDataChannel::JoinGroup(const std::string& group, std::uint16_t port) {
    if (group.empty() || port == 0) {
        return false;
    }
    rtpReceiver_.SetUser(this);
    rtcpHandler_.SetByeUser(this);
    packetEvent_.Reset();
    byeEvent_.Reset();
    if (!JoinMulticastGroup(rtpReceiver_, rtcpHandler_, deviceAddress_, group, port, StopEvent())) {
        return false;
    }
    reconnectEvent_.Set();
    OnConnected();
    return true;
}

void CBaseMulticastRTSPDataChannel::DisconnectStep() {
    rtspClient_.Close();
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
    OnDisconnected();
}

bool CBaseMulticastRTSPDataChannel::ConnectStep() {
    DisconnectStep();
    reconnectEvent_.Reset();
    if (IsStopping() || !Prepare()) {
        return false;
    }
    RtspClientSettings settings = DeviceSessionSettings(driver_);
    settings.mediaKind = 2;
    FillRtspParameters(settings);
    sessionEndedEvent_.Reset();
    if (IsStopping() || !rtspClient_.Open(settings, this, kRtpOverUdp)) {
        return false;
    }
    // Up once the session either joined the group or ended; silence or a
    // BYE after that makes the next pass connect again.
    CEvent* events[3] = {&StopEvent(), &reconnectEvent_, &sessionEndedEvent_};
    const std::uint32_t signalled = CEvent::WaitForEvents(events, 3, FirstTimeout(driver_));
    return signalled == 1 || signalled == 2;
}

void CBaseMulticastRTSPDataChannel::Run() {
    const std::uint32_t t1 = FirstTimeout(driver_);
    dataTimer_.Restart();
    CDataTimer sinceAttempt;
    bool up = ConnectStep();
    while (!StopEvent().Wait(up ? kUpIntervalMs : kDownIntervalMs)) {
        if (dataTimer_.Elapsed() <= t1 && !byeEvent_.Wait(0)) {
            continue;
        }
        // A device that refuses at once would otherwise be asked again
        // every 20 ms.
        if (!up && sinceAttempt.Elapsed() < kUpIntervalMs) {
            continue;
        }
        OnConnectionLost();
        reconnectEvent_.Reset();
        sinceAttempt.Restart();
        up = ConnectStep();
    }
    DisconnectStep();
    OnStopped();
}

}  // namespace norvane
