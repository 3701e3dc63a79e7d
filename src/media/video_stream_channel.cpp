#include "media/video_stream_channel.h"

#include "platform/socket.h"

namespace norvane {

CBaseVideoStreamChannel::CBaseVideoStreamChannel(std::uint32_t channelNumber, IDriver* driver,
                                                 ipcapture::IVideoCaptureSink* sink)
    : CBaseCameraChannel(channelNumber, driver, sink), rtpReceiver_(driver), rtcpHandler_(driver) {
    if (driver != nullptr) {
        deviceAddress_ = platform::ResolveIpv4(driver->GetDeviceInfo().address);
    }
}

CBaseVideoStreamChannel::~CBaseVideoStreamChannel() {
    Stop();
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
}

void CBaseVideoStreamChannel::OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) {
    // Anyone may send to the port or the group; only the device's datagrams
    // are its stream.
    if (sender.address != deviceAddress_) {
        return;
    }
    AcceptPacket(packet);
}

void CBaseVideoStreamChannel::AcceptPacket(const CRTPPacket& packet) {
    packetEvent_.Set();
    packetsAccepted_.fetch_add(1, std::memory_order_relaxed);
    rtcpHandler_.OnRtpSequence(packet.GetSequenceNumber());
    OnPacket(packet);
}

bool CBaseVideoStreamChannel::OnFrame(ipcapture::IHostVideoFrame* frame) {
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

void CBaseVideoStreamChannel::GetPictureSize(std::uint32_t& width, std::uint32_t& height) {
    const STREAM_SETTINGS settings = Settings();
    width = settings.width;
    height = settings.height;
}

ipcapture::FrameTime CBaseVideoStreamChannel::GetFrameTime(std::uint32_t rtpTimeStamp) {
    timeStampConverter_.Update(rtpTimeStamp);
    return timeStampConverter_.GetHostFrameTime();
}

}  // namespace norvane
