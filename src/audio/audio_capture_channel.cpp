/*
 * Receives camera audio over RTSP and RTP on a channel thread and reports it to the host through
 * state_, which holds the channel's status and sink. Start and Stop, serialised by a mutex, launch
 * and end the thread. Prepare, Connect, Disconnect, OnDataTimeout, Abort and OnStopped move the
 * status, and HandOver passes each frame on. CToviAudioCaptureChannel supplies the stream's port
 * and path through FillRtspParameters.
 */
#include "audio/audio_capture_channel.h"

#include "media/sdp_parser.h"

namespace norvane {

CBaseAudioRTSPChannel::CBaseAudioRTSPChannel(IDriver* driver, std::uint32_t channelId,
                                             ipcapture::IAudioCaptureSink* sink, std::uint32_t hostValue)
    : CBaseRTPDataChannel(driver, hostValue),
      state_(driver, channelId, sink, hostValue, "norvane::CBaseAudioRTSPChannel::SetDeviceState"),
      rtspClient_(driver, "audio") {}

CBaseAudioRTSPChannel::~CBaseAudioRTSPChannel() {
    // The thread must end before the client it uses is closed.
    StopChannelThread();
    rtspClient_.Close();
}

bool CBaseAudioRTSPChannel::Start() {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    if (IsRunning()) {
        return true;
    }
    // Cleared before the thread starts so that a stop signalled by an earlier Stop does not end
    // the new thread at once.
    StopEvent().Reset();
    return StartChannelThread("Audio RTSP Channel");
}

bool CBaseAudioRTSPChannel::Stop() {
    std::lock_guard<std::mutex> guard(startStopMutex_);
    // The sound collected since the last whole second belongs to the host.
    FlushAudio();
    StopChannelThread();
    return true;
}

bool CBaseAudioRTSPChannel::Prepare() {
    return state_.Prepare([this] { return DeviceSetUp(); });
}

bool CBaseAudioRTSPChannel::Connect() {
    RtspClientSettings settings = DeviceSessionSettings(ChannelDriver());
    // The client announces the local RTP and RTCP receiver ports so the device knows where to
    // send.
    settings.clientRtpPort = rtpReceiver_.GetPort();
    settings.clientRtcpPort = rtcpHandler_.GetPort();
    settings.mediaKind = kMediaKindAudio;
    FillRtspParameters(settings);
    lastSettings_ = settings;
    // A stop requested during set-up skips opening; both that case and a failed open report
    // SignalLost.
    if (IsStopping() || !rtspClient_.Open(settings, this, kRtpOverUdp)) {
        state_.Set(AudioChannelStatus::SignalLost);
        return false;
    }
    state_.Set(AudioChannelStatus::Running);
    return true;
}

void CBaseAudioRTSPChannel::Disconnect() {
    // Leaves a SignalLost status in place instead of overwriting it with Stopping.
    if (!IsStopping() && state_.Get() != AudioChannelStatus::SignalLost) {
        state_.Set(AudioChannelStatus::Stopping);
    }
    rtspClient_.Close();
}

void CBaseAudioRTSPChannel::OnDataTimeout() {
    state_.LoseSignal();
}

void CBaseAudioRTSPChannel::Abort() {
    // Only reached through a stop of the thread.
    state_.Set(AudioChannelStatus::Stopping);
    AbortSetUp();
}

void CBaseAudioRTSPChannel::OnStopped() {
    state_.Set(AudioChannelStatus::Stopped);
    state_.SetDeviceState(false);
}

bool CBaseAudioRTSPChannel::HandOver(ipcapture::IHostFrame* frame) {
    // Each frame restarts the data timer, so OnDataTimeout comes only after frames stop arriving.
    dataTimer_.Restart();
    return state_.HandOver(frame, IsStopping());
}

CToviAudioCaptureChannel::CToviAudioCaptureChannel(IDriver* driver, std::uint32_t deviceInput, std::uint32_t channelId,
                                                   ipcapture::IAudioCaptureSink* sink, std::uint32_t hostValue,
                                                   VolumeSource volume)
    : CBaseAudioRTSPChannel(driver, channelId, sink, hostValue),
      CToviAudioRTSPCommonChannel(driver, deviceInput, channelId, false, std::move(volume)) {}

CToviAudioCaptureChannel::~CToviAudioCaptureChannel() {
    // The thread runs the set-up and feeds the parser of this class.
    StopChannelThread();
    rtspClient_.Close();
    rtpReceiver_.Close();
}

void CToviAudioCaptureChannel::FillRtspParameters(RtspClientSettings& settings) {
    FillStreamLocation(settings.port, settings.path);
}

}  // namespace norvane
