#pragma once
// An RTP video channel whose stream is negotiated over RTSP: after the ports
// are found it opens an RTSP session (DESCRIBE, SETUP, PLAY) on the client's
// own thread.

#include <cstdint>

#include "media/rtp_channel.h"
#include "media/rtsp_client.h"

namespace norvane {

class CBaseRTSPChannel : public CBaseRTPChannel, public IRTSPClientUser {
public:
    CBaseRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    ~CBaseRTSPChannel() override;

    bool OpenHandlers() override;
    void CloseHandlers() override;
    virtual void FillSessionSettings(RtspClientSettings& settings) = 0;

    // IRTSPClientUser (the client thread)
    void OnInterleavedPacket(const CRTPPacket& packet) override { AcceptPacket(packet); }
    void OnRemoteBye() override {}
    void OnSessionEnded() override {}

    // The session settings of the last open; for tests.
    const RtspClientSettings& LastSessionSettings() const { return lastSettings_; }

protected:
    CBaseRTSPClient rtspClient_;
    RtspClientSettings lastSettings_;
};

}  // namespace norvane
