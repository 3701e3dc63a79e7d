#pragma once
// The multicast audio input channel: the device's multicast stream is
// described over RTSP and its audio received by joining the group. As the
// primary receiver it prepares the device's audio and multicast stream; as
// a plain multicast receiver it changes nothing on the device.

#include <cstdint>
#include <mutex>
#include <string>

#include "audio/audio_channel_state.h"
#include "audio/audio_rtsp_common_channel.h"
#include "base/channel_interfaces.h"
#include "media/rtp_data_channel.h"
#include "media/sdp_parser.h"

namespace norvane {

// The stream format a multicast description announces for its audio section.
AudioFormat AudioFormatFromSdp(const MediaDescription& media);

class CBaseAudioMulticastRTSPChannel : public CBaseMulticastRTSPDataChannel, public IAudioInputChannel {
public:
    CBaseAudioMulticastRTSPChannel(IDriver* driver, std::uint32_t channelId, ipcapture::IAudioCaptureSink* sink,
                                   std::uint32_t hostValue);
    ~CBaseAudioMulticastRTSPChannel() override;

    // IAudioInputChannel
    bool Start() override;
    bool Stop() override;
    std::uint32_t GetStatus() override { return static_cast<std::uint32_t>(state_.Get()); }

    AudioChannelStatus Status() const { return state_.Get(); }

protected:
    virtual bool DeviceSetUp() = 0;
    virtual void AbortSetUp() {}
    virtual void ProcessAudioPacket(const CRTPPacket& packet) = 0;
    // Delivers the part of a frame collected so far (before a stop).
    virtual void FlushAudio() {}

    // CBaseMulticastRTSPDataChannel
    bool Prepare() override;
    void OnPacket(const CRTPPacket& packet) override { ProcessAudioPacket(packet); }
    void OnConnectionLost() override;
    void OnConnected() override { state_.Set(AudioChannelStatus::Running); }
    void Abort() override;
    void OnStopped() override;

    bool HandOver(ipcapture::IHostFrame* frame);

    CAudioChannelState state_;

private:
    std::mutex startStopMutex_;
    std::string threadName_;
};

class CToviAudioRTSPMulticastChannel : public CBaseAudioMulticastRTSPChannel, public CToviAudioRTSPCommonChannel {
public:
    CToviAudioRTSPMulticastChannel(IDriver* driver, std::uint32_t deviceInput, std::uint32_t channelId,
                                   ipcapture::IAudioCaptureSink* sink, std::uint32_t hostValue, VolumeSource volume,
                                   bool primary);
    ~CToviAudioRTSPMulticastChannel() override;

    // IRTSPClientUser (the RTSP client thread)
    bool SdpInfoReceived(const SdpDescription& description) override;
    // IAudioParserClient
    bool OnAudioFrame(ipcapture::IHostFrame* frame) override { return HandOver(frame); }

    bool IsPrimary() const { return primary_; }

protected:
    bool DeviceSetUp() override { return MulticastSetUp(primary_); }
    void FillRtspParameters(RtspClientSettings& settings) override { FillStreamLocation(settings.port, settings.path); }
    void AbortSetUp() override { AbortRequests(); }
    void ProcessAudioPacket(const CRTPPacket& packet) override { FeedParser(packet); }
    void FlushAudio() override { FlushParser(); }
    bool IsChannelStopping() override { return IsStopping(); }

private:
    const bool primary_;
};

}  // namespace norvane
