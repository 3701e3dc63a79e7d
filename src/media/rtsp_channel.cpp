#include "media/rtsp_channel.h"

namespace norvane {

CBaseRTSPChannel::CBaseRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : CBaseRTPChannel(channelNumber, driver, sink), rtspClient_(driver, "video") {}

CBaseRTSPChannel::~CBaseRTSPChannel() {
    Stop();
    CloseHandlers();
}

bool CBaseRTSPChannel::OpenHandlers() {
    if (!CBaseRTPChannel::OpenHandlers()) {
        return false;
    }
    RtspClientSettings settings;
    if (IDriver* driver = Driver()) {
        const DEVICE_INFO& device = driver->GetDeviceInfo();
        settings.host = device.address;
        settings.user = device.userName;
        settings.password = device.password;
        settings.connectTimeoutMs = device.timeout;
        settings.receiveTimeoutMs = device.timeout;
    }
    settings.clientRtpPort = rtpReceiver_.GetPort();
    settings.clientRtcpPort = rtcpHandler_.GetPort();
    FillSessionSettings(settings);
    lastSettings_ = settings;
    if (!IsStopping()) {
        rtspClient_.Open(settings, this, kRtpOverUdp);
    }
    return true;
}

void CBaseRTSPChannel::CloseHandlers() {
    rtspClient_.Close();
    CBaseRTPChannel::CloseHandlers();
}

}  // namespace norvane
