#pragma once
// A live video channel received by multicast: its RTSP session only
// describes the stream (and keeps it announced); the media arrive by the
// group the description names, which the channel joins.

#include <cstdint>
#include <string>

#include "media/rtsp_client.h"
#include "media/video_stream_channel.h"

namespace norvane {

class CBaseMulticastRTSPChannel : public CBaseVideoStreamChannel, public IRTSPClientUser {
public:
    CBaseMulticastRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    ~CBaseMulticastRTSPChannel() override;

    // CBaseCameraChannel
    std::uint32_t Run() override;

    // IRTSPClientUser (the RTSP client thread)
    void OnInterleavedPacket(const CRTPPacket& packet) override { AcceptPacket(packet); }
    void OnRemoteBye() override { byeEvent_.Set(); }
    void OnSessionEnded() override { sessionEndedEvent_.Set(); }

    // Prepares the device's multicast stream before each session.
    virtual bool PrepareStream() = 0;
    // Fills port and path of the session (host and credentials are set).
    virtual void FillSessionSettings(RtspClientSettings& settings) = 0;
    virtual std::uint32_t GetRetryDelay() { return 1000; }

    const RtspClientSettings& LastSessionSettings() const { return lastSettings_; }

protected:
    // The SdpInfoReceived step: joins (group, port).
    bool JoinGroup(const std::string& group, std::uint16_t port);
    void CloseAll();

    CBaseRTSPClient rtspClient_;
    CManualEvent byeEvent_;
    CManualEvent sessionEndedEvent_;

private:
    bool Restart();

    RtspClientSettings lastSettings_;
};

}  // namespace norvane
