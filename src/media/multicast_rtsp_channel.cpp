/*
 * Runs the reconnect loop of a multicast video channel and owns its RTSP client, RTP receiver and
 * RTCP handler. Each attempt in Run calls Restart, which closes all three, lets the derived class
 * prepare the device and fill the session settings, then opens the RTSP session. The derived
 * SdpInfoReceived later calls JoinGroup to receive the media.
 */
#include "media/multicast_rtsp_channel.h"

#include "media/data_channel_support.h"

namespace norvane {

CBaseMulticastRTSPChannel::CBaseMulticastRTSPChannel(std::uint32_t channelNumber, IDriver* driver,
                                                     ipcapture::IVideoCaptureSink* sink)
    : CBaseVideoStreamChannel(channelNumber, driver, sink), rtspClient_(driver, "multicast video") {}

CBaseMulticastRTSPChannel::~CBaseMulticastRTSPChannel() {
    Stop();
    CloseAll();
}

void CBaseMulticastRTSPChannel::CloseAll() {
    // The RTSP session closes first, then the media receiver and its RTCP handler.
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
    // Signals left from a previous session are cleared so they cannot end this one at once.
    packetEvent_.Reset();
    byeEvent_.Reset();
    RestartSourceFilter();
    return JoinMulticastGroup(rtpReceiver_, rtcpHandler_, deviceAddress_, group, port, StopEvent());
}

bool CBaseMulticastRTSPChannel::Restart() {
    CloseAll();
    // Cleared here so Run's wait afterwards reacts only to a frame of this session.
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
    // PrepareStream's requests can take a while; a stop that came during them prevents opening the
    // session.
    if (IsStopping()) {
        return false;
    }
    return rtspClient_.Open(settings, this, kRtpOverUdp);
}

std::uint32_t CBaseMulticastRTSPChannel::Run() {
    // Example without a driver: d is 15000, so a streaming channel falls back to connecting after
    // 7500 without a frame or on a remote BYE, and signal loss is reported after 15000.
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
        // Index 1 is frameEvent_, the only outcome that means streaming; a stop or an ended
        // session waits 1000 before the loop tries again.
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

}  // namespace norvane
