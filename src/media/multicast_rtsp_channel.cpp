#include "media/multicast_rtsp_channel.h"

#include "media/data_channel_support.h"
#include "platform/clock.h"
#include "platform/socket.h"

namespace norvane {

CBaseMulticastRTSPChannel::CBaseMulticastRTSPChannel(std::uint32_t channelNumber, IDriver* driver,
                                                     ipcapture::IVideoCaptureSink* sink)
    : CBaseCameraChannel(channelNumber, driver, sink),
      rtspClient_(driver, "multicast video"),
      rtpReceiver_(driver),
      rtcpHandler_(driver) {
    if (driver != nullptr) {
        deviceAddress_ = platform::ResolveIpv4(driver->GetDeviceInfo().address);
    }
}

CBaseMulticastRTSPChannel::~CBaseMulticastRTSPChannel() {
    Stop();
    CloseAll();
}

std::uint32_t CBaseMulticastRTSPChannel::SinceLastFrame() const {
    return platform::MonotonicMilliseconds() - lastFrameMs_.load(std::memory_order_relaxed);
}

void CBaseMulticastRTSPChannel::StartLastFrameTimer() {
    lastFrameMs_.store(platform::MonotonicMilliseconds(), std::memory_order_relaxed);
}

void CBaseMulticastRTSPChannel::CloseAll() {
    rtspClient_.Close();
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
}

bool CBaseMulticastRTSPChannel::JoinGroup(const std::string& group, std::uint16_t port) {
    if (group.empty() || port == 0) {
        return false;
    }
    rtpReceiver_.SetUser(this);
    rtcpHandler_.SetByeUser(this);
    packetEvent_.Reset();
    byeEvent_.Reset();
    return JoinMulticastGroup(rtpReceiver_, rtcpHandler_, deviceAddress_, group, port, StopEvent());
}

bool CBaseMulticastRTSPChannel::Restart() {
    CloseAll();
    frameEvent_.Reset();
    timeStampConverter_.Reset();
    if (IsStopping() || !PrepareStream()) {
        CloseAll();
        return false;
    }
    RtspClientSettings settings = DeviceSessionSettings(Driver());
    FillSessionSettings(settings);
    lastSettings_ = settings;
    sessionEndedEvent_.Reset();
    if (IsStopping()) {
        return false;
    }
    return rtspClient_.Open(settings, this, kRtpOverUdp);
}

std::uint32_t CBaseMulticastRTSPChannel::Run() {
    const std::uint32_t d = Driver() != nullptr ? Driver()->GetDeviceInfo().reconnectTime : 15000;
    sourceName_ = StreamSourceName();

    StartLastFrameTimer();
    SetState(kChannelConnecting);
    Sleep(10);
    while (!IsStopping()) {
        if (GetState() == kChannelStreaming) {
            if (SinceLastFrame() < d / 2 && !byeEvent_.Wait(0)) {
                Sleep(1000);
            } else {
                SetState(kChannelConnecting);
                Sleep(byeEvent_.Wait(0) ? 1000 : 10);
            }
            continue;
        }
        if (GetState() == kChannelConnecting && SinceLastFrame() >= d) {
            // State 2 makes the base write the signal-loss line, once.
            SetCameraState(false);
        }
        SetState(kChannelConnecting);
        if (!Restart()) {
            CloseAll();
            Sleep(GetRetryDelay());
            continue;
        }
        CEvent* events[3] = {&StopEvent(), &frameEvent_, &sessionEndedEvent_};
        const std::uint32_t signalled = CEvent::WaitForEvents(events, 3, d / 2);
        if (signalled == 1) {
            SetState(kChannelStreaming);
        } else if (signalled == kWaitTimeout) {
            Sleep(10);
        } else {
            Sleep(1000);
        }
    }
    CloseAll();
    SetState(kChannelStopped);
    SetCameraState(false);
    NotifyStopped();
    return 0;
}

void CBaseMulticastRTSPChannel::OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) {
    // Anyone may send to a group; only the device's datagrams are its stream.
    if (sender.address != deviceAddress_) {
        return;
    }
    OnInterleavedPacket(packet);
}

void CBaseMulticastRTSPChannel::OnInterleavedPacket(const CRTPPacket& packet) {
    packetEvent_.Set();
    packetsAccepted_.fetch_add(1, std::memory_order_relaxed);
    rtcpHandler_.OnRtpSequence(packet.GetSequenceNumber());
    OnPacket(packet);
}

bool CBaseMulticastRTSPChannel::OnFrame(ipcapture::IHostVideoFrame* frame) {
    frameEvent_.Set();
    if (!SendFrameCallback(frame)) {
        return false;
    }
    StartLastFrameTimer();
    LastFrameTime().Set(timeStampConverter_.GetFrameFileTime());
    if (!IsStopping()) {
        SetCameraState(true);
    }
    return true;
}

void CBaseMulticastRTSPChannel::GetPictureSize(std::uint32_t& width, std::uint32_t& height) {
    const STREAM_SETTINGS settings = Settings();
    width = settings.width;
    height = settings.height;
}

ipcapture::FrameTime CBaseMulticastRTSPChannel::GetFrameTime(std::uint32_t rtpTimeStamp) {
    timeStampConverter_.Update(rtpTimeStamp);
    return timeStampConverter_.GetHostFrameTime();
}

}  // namespace norvane
