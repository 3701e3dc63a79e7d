#include "media/rtsp_channel.h"

namespace norvane {

CBaseRTSPChannel::CBaseRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : CBaseRTPChannel(channelNumber, driver, sink), rtspClient_(driver, "video") {}

CBaseRTSPChannel::~CBaseRTSPChannel() {
    Stop();
    CloseHandlers();
}

std::uint32_t CBaseRTSPChannel::SessionTransport() const {
    const std::uint32_t mode = rtpModeSource_ ? rtpModeSource_() : kRtpOverUdp;
    // The TCP profile of the SETUP request is answered by carrying RTP inside
    // the RTSP connection (no server opens another TCP connection for it),
    // and that is the only TCP carriage the client reads: both TCP modes run
    // interleaved.
    return mode == kRtpOverTcp || mode == kRtpInterleaved ? kRtpInterleaved : kRtpOverUdp;
}

bool CBaseRTSPChannel::OpenHandlers() {
    const std::uint32_t transport = SessionTransport();
    // Interleaved RTP arrives on the client thread: no ports, no receiver
    // threads.
    if (transport == kRtpOverUdp && !CBaseRTPChannel::OpenHandlers()) {
        return false;
    }
    RtspClientSettings settings = DeviceSessionSettings(Driver());
    settings.clientRtpPort = rtpReceiver_.GetPort();
    settings.clientRtcpPort = rtcpHandler_.GetPort();
    FillSessionSettings(settings);
    lastSettings_ = settings;
    lastTransport_ = transport;
    if (!IsStopping()) {
        rtspClient_.Open(settings, this, transport);
    }
    return true;
}

void CBaseRTSPChannel::CloseHandlers() {
    rtspClient_.Close();
    CBaseRTPChannel::CloseHandlers();
}

}  // namespace norvane
