/*
 * Runs the channel's watch loop on its own thread and opens its receive ports. Run switches
 * between streaming and connecting by comparing the time since the last frame with the device's
 * reconnect time. Each connect goes through Restart, which tears everything down, then calls the
 * subclass's PrepareStream and OpenHandlers. OpenHandlers probes port pairs until an RTP port
 * binds, stays quiet and gets its RTCP partner on the next port up.
 */
#include "media/rtp_channel.h"

#include <cstring>

#include "platform/clock.h"
#include "timesync/time_helpers.h"

namespace norvane {

CBaseRTPChannel::CBaseRTPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink)
    : CBaseVideoStreamChannel(channelNumber, driver, sink) {}

CBaseRTPChannel::~CBaseRTPChannel() {
    Stop();
    CloseHandlers();
}

std::uint32_t CBaseRTPChannel::Run() {
    // With no driver d is 15000 ms: the stream counts as stalled after 7500 ms without a frame,
    // and the camera is reported lost after 15000 ms.
    const std::uint32_t d = Driver() != nullptr ? Driver()->GetDeviceInfo().reconnectTime : 15000;
    sourceName_ = StreamSourceName();

    StartLastFrameTimer();
    std::uint32_t lastPeriodic = platform::MonotonicMilliseconds();
    while (!IsStopping()) {
        switch (GetState()) {
            case kChannelStreaming:
                if (SinceLastFrame() < d / 2) {
                    // OnPeriodic runs at most once per kPeriodicTimeoutMs (30 s), checked after
                    // each one-second sleep.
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
                // Index 1 is the frame event: only a frame within d / 2 marks the stream up. A
                // stop or a timeout stays in connecting, and the loop condition then ends on a
                // stop.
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
    // OpenHandlers runs only if PrepareStream succeeded.
    return PrepareStream() && OpenHandlers();
}

bool CBaseRTPChannel::OpenHandlers() {
    rtpReceiver_.SetUser(this);
    std::uint32_t port = firstPort_;
    std::uint32_t lastPort = port;
    bool opened = false;
    // From firstPort_ (3556 by default) in steps of 2 while below kPortLimit: 3556, 3558 up to
    // 4554, so at most 500 pairs, each with RTCP on port + 1.
    for (; port < kPortLimit && port < 0xFFFF; port += 2) {
        if (IsStopping()) {
            break;
        }
        lastPort = port;
        // Reset before the filter restart and Open so that only packets arriving on this port can
        // signal it during the quiet wait.
        packetEvent_.Reset();
        RestartSourceFilter();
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

}  // namespace norvane
