#pragma once
// The unicast audio input channel: the data-channel thread finds a client
// port pair, the device is prepared, and an RTSP session sets up the
// stream's audio track to those ports.

#include <cstdint>
#include <mutex>

#include "audio/audio_channel_state.h"
#include "audio/audio_rtsp_common_channel.h"
#include "base/channel_interfaces.h"
#include "media/rtp_data_channel.h"
#include "media/rtsp_client.h"

namespace norvane {

class CBaseAudioRTSPChannel : public CBaseRTPDataChannel, public IAudioInputChannel, public IRTSPClientUser {
public:
    CBaseAudioRTSPChannel(IDriver* driver, std::uint32_t channelId, ipcapture::IAudioCaptureSink* sink,
                          std::uint32_t hostValue);
    ~CBaseAudioRTSPChannel() override;

    // IAudioInputChannel
    bool Start() override;
    bool Stop() override;
    std::uint32_t GetStatus() override { return static_cast<std::uint32_t>(state_.Get()); }

    // IRTSPClientUser (the RTSP client thread)
    bool SdpInfoReceived(const SdpDescription&) override { return true; }
    void OnInterleavedPacket(const CRTPPacket& packet) override { OnPacket(packet); }
    void OnRemoteBye() override {}
    void OnSessionEnded() override {}

    AudioChannelStatus Status() const { return state_.Get(); }
    const RtspClientSettings& LastSessionSettings() const { return lastSettings_; }

protected:
    // The device set-up of the concrete channel.
    virtual bool DeviceSetUp() = 0;
    virtual void FillRtspParameters(RtspClientSettings& settings) = 0;
    virtual void AbortSetUp() {}
    virtual void ProcessAudioPacket(const CRTPPacket& packet) = 0;
    // Delivers the part of a frame collected so far (before a stop).
    virtual void FlushAudio() {}

    // CBaseRTPDataChannel
    bool Prepare() override;
    bool Connect() override;
    void Disconnect() override;
    void OnPacket(const CRTPPacket& packet) override { ProcessAudioPacket(packet); }
    void OnDataAlive() override {}
    void OnDataTimeout() override;
    void OnStopped() override;
    void Abort() override;

    // The frame hand-over that both channel kinds share.
    bool HandOver(ipcapture::IHostFrame* frame);

    CAudioChannelState state_;
    CBaseRTSPClient rtspClient_;

private:
    std::mutex startStopMutex_;
    RtspClientSettings lastSettings_;
};

class CToviAudioCaptureChannel : public CBaseAudioRTSPChannel, public CToviAudioRTSPCommonChannel {
public:
    CToviAudioCaptureChannel(IDriver* driver, std::uint32_t deviceInput, std::uint32_t channelId,
                             ipcapture::IAudioCaptureSink* sink, std::uint32_t hostValue, VolumeSource volume);
    ~CToviAudioCaptureChannel() override;

    // IAudioParserClient
    bool OnAudioFrame(ipcapture::IHostFrame* frame) override { return HandOver(frame); }

protected:
    bool DeviceSetUp() override { return UnicastSetUp(); }
    void FillRtspParameters(RtspClientSettings& settings) override;
    void AbortSetUp() override { AbortRequests(); }
    void ProcessAudioPacket(const CRTPPacket& packet) override { FeedParser(packet); }
    void FlushAudio() override { FlushParser(); }
    bool IsChannelStopping() override { return IsStopping(); }
};

}  // namespace norvane
