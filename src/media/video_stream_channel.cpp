/*
 * Shared base of RTP-fed video channels: OnRTPPacket keeps only the datagrams whose sender is the
 * device and whose SSRC the source filter accepts, logging a change of source or a second source.
 * AcceptPacket then signals packetEvent_, counts the packet, gives its sequence number to the RTCP
 * handler and passes it to the subclass's OnPacket. Frames come back through OnFrame, which hands
 * them to the host and, when the host takes them, restarts the last-frame timer and marks the
 * camera as working.
 */
#include "media/video_stream_channel.h"

#include "platform/clock.h"
#include "platform/socket.h"

namespace norvane {
namespace {

// An SSRC as the packet keeps it (the wire's bytes) in the order it is
// written: the first byte on the wire first.
unsigned SsrcText(std::uint32_t wire) {
    // The bytes are read in memory order, so the result is the same on any host: wire bytes 12 34
    // 56 78 give 0x12345678.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&wire);
    return (unsigned{bytes[0]} << 24) | (unsigned{bytes[1]} << 16) | (unsigned{bytes[2]} << 8) | bytes[3];
}

}  // namespace

CBaseVideoStreamChannel::CBaseVideoStreamChannel(std::uint32_t channelNumber, IDriver* driver,
                                                 ipcapture::IVideoCaptureSink* sink)
    : CBaseCameraChannel(channelNumber, driver, sink), rtpReceiver_(driver), rtcpHandler_(driver) {
    // With no driver, deviceAddress_ stays 0.
    if (driver != nullptr) {
        deviceAddress_ = platform::ResolveIpv4(driver->GetDeviceInfo().address);
    }
}

CBaseVideoStreamChannel::~CBaseVideoStreamChannel() {
    Stop();
    // Closing the receiver ends its deliveries into OnRTPPacket, which feeds rtcpHandler_; the
    // handler is stopped only after that.
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
}

void CBaseVideoStreamChannel::OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) {
    // Anyone may send to the port or the group; only the device's datagrams
    // are its stream.
    if (sender.address != deviceAddress_) {
        return;
    }
    switch (sourceFilter_.Judge(packet.GetSsrc(), platform::MonotonicMilliseconds())) {
        case CStreamSourceFilter::Verdict::kTaken:
        case CStreamSourceFilter::Verdict::kSameSource:
            break;
        case CStreamSourceFilter::Verdict::kSwitched:
            // A new source starts clean, so a second source beside it is logged once again.
            otherSourceLogged_.store(false, std::memory_order_relaxed);
            if (Driver() != nullptr) {
                Driver()->Log(kLogWarning, "%s: %s: RTP source changed to %08X after %u ms without packets",
                              "norvane::CBaseVideoStreamChannel::OnRTPPacket", DeviceName().c_str(),
                              SsrcText(sourceFilter_.Source()), CStreamSourceFilter::kSwitchAfterMs);
            }
            break;
        case CStreamSourceFilter::Verdict::kOtherSource:
            // The exchange logs only the first dropped packet until a switch or
            // RestartSourceFilter clears the flag.
            if (!otherSourceLogged_.exchange(true, std::memory_order_relaxed) && Driver() != nullptr) {
                Driver()->Log(kLogWarning, "%s: %s: RTP of a second source %08X ignored; frames are taken from %08X",
                              "norvane::CBaseVideoStreamChannel::OnRTPPacket", DeviceName().c_str(),
                              SsrcText(packet.GetSsrc()), SsrcText(sourceFilter_.Source()));
            }
            return;
    }
    AcceptPacket(packet);
}

void CBaseVideoStreamChannel::RestartSourceFilter() {
    sourceFilter_.Restart();
    otherSourceLogged_.store(false, std::memory_order_relaxed);
}

void CBaseVideoStreamChannel::AcceptPacket(const CRTPPacket& packet) {
    packetEvent_.Set();
    packetsAccepted_.fetch_add(1, std::memory_order_relaxed);
    rtcpHandler_.OnRtpSequence(packet.GetSequenceNumber());
    OnPacket(packet);
}

bool CBaseVideoStreamChannel::OnFrame(ipcapture::IHostVideoFrame* frame) {
    // This is set before the callback, so a frame the host refuses still counts as arrived; the
    // timer and the frame time below move only for frames the host takes.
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
