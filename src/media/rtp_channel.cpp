#include "media/rtp_channel.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/socket.h"
#include "timesync/time_helpers.h"

namespace norvane {

CBaseRTPChannel::CBaseRTPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : CBaseCameraChannel(channelNumber, driver, sink), rtpReceiver_(driver), rtcpHandler_(driver) {
    if (driver != nullptr) {
        deviceAddress_ = platform::ResolveIpv4(driver->GetDeviceInfo().address);
    }
}

CBaseRTPChannel::~CBaseRTPChannel() {
    Stop();
    CloseHandlers();
}

std::uint32_t CBaseRTPChannel::SinceLastFrame() const {
    return platform::MonotonicMilliseconds() - lastFrameMs_.load(std::memory_order_relaxed);
}

void CBaseRTPChannel::StartLastFrameTimer() {
    lastFrameMs_.store(platform::MonotonicMilliseconds(), std::memory_order_relaxed);
}

std::uint32_t CBaseRTPChannel::Run() {
    const std::uint32_t d = Driver() != nullptr ? Driver()->GetDeviceInfo().reconnectTime : 15000;
    sourceName_ = StreamSourceName();

    StartLastFrameTimer();
    std::uint32_t lastPeriodic = platform::MonotonicMilliseconds();
    while (!IsStopping()) {
        switch (GetState()) {
            case kChannelStreaming:
                if (SinceLastFrame() < d / 2) {
                    if (platform::MonotonicMilliseconds() - lastPeriodic >= kPeriodicTimeoutMs) {
                        lastPeriodic = platform::MonotonicMilliseconds();
                        OnPeriodic();
                    }
                    Sleep(1000);
                } else {
                    SetState(kChannelConnecting);
                    Sleep(10);
                }
                break;
            case kChannelConnecting: {
                if (SinceLastFrame() >= d) {
                    // State 2 makes the base write the signal-loss line, once.
                    SetCameraState(false);
                }
                if (!Restart()) {
                    CloseHandlers();
                    Sleep(GetRetryDelay());
                    break;
                }
                CEvent* events[2] = {&StopEvent(), &frameEvent_};
                if (CEvent::WaitForEvents(events, 2, d / 2) == 1) {
                    SetState(kChannelStreaming);
                } else {
                    SetState(kChannelConnecting);
                    Sleep(10);
                }
                break;
            }
            default:
                SetState(kChannelConnecting);
                Sleep(10);
                break;
        }
    }
    CloseHandlers();
    SetState(kChannelStopped);
    SetCameraState(false);
    NotifyStopped();
    return 0;
}

bool CBaseRTPChannel::Restart() {
    SetState(kChannelStopped);
    CloseHandlers();
    frameEvent_.Reset();
    timeStampConverter_.Reset();
    if (IsStopping()) {
        return false;
    }
    return PrepareStream() && OpenHandlers();
}

bool CBaseRTPChannel::OpenHandlers() {
    rtpReceiver_.SetUser(this);
    std::uint32_t port = firstPort_;
    std::uint32_t lastPort = port;
    bool opened = false;
    for (; port < kPortLimit && port < 0xFFFF; port += 2) {
        if (IsStopping()) {
            break;
        }
        lastPort = port;
        packetEvent_.Reset();
        if (rtpReceiver_.Open(static_cast<std::uint16_t>(port))) {
            CEvent* events[2] = {&StopEvent(), &packetEvent_};
            // Data already arriving means another stream is being sent here.
            if (CEvent::WaitForEvents(events, 2, kQuietPortWaitMs) == kWaitTimeout &&
                rtcpHandler_.Start(deviceAddress_, static_cast<std::uint16_t>(port + 1))) {
                opened = true;
                break;
            }
        }
        rtpReceiver_.Close();
        rtcpHandler_.Stop();
    }
    if (!opened) {
        if (Driver() != nullptr) {
            Driver()->Log(kLogError, "%s: Open handles failed, last port: %u, %s",
                          "norvane::CBaseRTPChannel::OpenHandlers", lastPort, DeviceName().c_str());
        }
        return false;
    }
    return true;
}

void CBaseRTPChannel::CloseHandlers() {
    rtpReceiver_.Close();
    rtcpHandler_.Stop();
}

void CBaseRTPChannel::OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) {
    if (sender.address != deviceAddress_) {
        return;
    }
    AcceptPacket(packet);
}

void CBaseRTPChannel::AcceptPacket(const CRTPPacket& packet) {
    packetEvent_.Set();
    packetsAccepted_.fetch_add(1, std::memory_order_relaxed);
    rtcpHandler_.OnRtpSequence(packet.GetSequenceNumber());
    OnPacket(packet);
}

bool CBaseRTPChannel::OnFrame(ipcapture::IHostVideoFrame* frame) {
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

void CBaseRTPChannel::GetPictureSize(std::uint32_t& width, std::uint32_t& height) {
    const STREAM_SETTINGS settings = Settings();
    width = settings.width;
    height = settings.height;
}

ipcapture::FrameTime CBaseRTPChannel::GetFrameTime(std::uint32_t rtpTimeStamp) {
    timeStampConverter_.Update(rtpTimeStamp);
    return timeStampConverter_.GetHostFrameTime();
}

}  // namespace norvane
