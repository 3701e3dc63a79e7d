#include "media/rtsp_channel.h"

namespace norvane {

CBaseRTSPChannel::CBaseRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : CBaseRTPChannel(channelNumber, driver, sink), m_rtspClient(driver, "video") {}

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
    settings.clientRtpPort = m_rtpReceiver.GetPort();
    settings.clientRtcpPort = m_rtcpHandler.GetPort();
    FillSessionSettings(settings);
    m_lastSettings = settings;
    if (!IsStopping()) {
        m_rtspClient.Open(settings, this, kRtpOverUdp);
    }
    return true;
}

void CBaseRTSPChannel::CloseHandlers() {
    m_rtspClient.Close();
    CBaseRTPChannel::CloseHandlers();
}

}  // namespace norvane
