#pragma once
// An RTP video channel whose stream is negotiated over RTSP: after the ports
// are found it opens an RTSP session (DESCRIBE, SETUP, PLAY) on the client's
// own thread.

#include <atomic>
#include <cstdint>
#include <functional>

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

    // Where each session learns how RTP should travel (the RTP mode of the
    // driver's settings file: 0 UDP, 1 TCP, 2 inside the RTSP connection),
    // asked afresh before every session; without one, RTP comes over UDP.
    void SetRtpModeSource(std::function<std::uint32_t()> source) { rtpModeSource_ = std::move(source); }
    // The client transport of the last session opened.
    std::uint32_t LastTransport() const { return lastTransport_.load(); }

    // IRTSPClientUser (the client thread)
    void OnInterleavedPacket(const CRTPPacket& packet) override { AcceptPacket(packet); }
    void OnRemoteBye() override {}
    void OnSessionEnded() override {}

    // The session settings of the last open; for tests.
    const RtspClientSettings& LastSessionSettings() const { return lastSettings_; }

protected:
    CBaseRTSPClient rtspClient_;
    RtspClientSettings lastSettings_;

private:
    std::uint32_t SessionTransport() const;

    std::function<std::uint32_t()> rtpModeSource_;
    std::atomic<std::uint32_t> lastTransport_{kRtpOverUdp};
};

}  // namespace norvane
