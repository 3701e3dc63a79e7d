#pragma once
// A live video channel fed by RTP: chooses the local RTP/RTCP ports, feeds
// each accepted packet to the RTCP handler and the depacketizer, hands the
// finished frames to the host through the camera channel base, and watches
// the stream from its own thread, reconnecting after silence.

#include <cstdint>

#include "media/video_stream_channel.h"

namespace norvane {

class CBaseRTPChannel : public CBaseVideoStreamChannel {
public:
    static constexpr std::uint32_t kPeriodicTimeoutMs = 30000;
    static constexpr std::uint16_t kFirstRtpPort = 3556;
    static constexpr std::uint16_t kPortLimit = 4556;
    // How long a freshly bound port must stay quiet before it is taken.
    static constexpr std::uint32_t kQuietPortWaitMs = 500;

    CBaseRTPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    ~CBaseRTPChannel() override;

    // CBaseCameraChannel
    std::uint32_t Run() override;

    virtual bool OpenHandlers();
    virtual void CloseHandlers();
    virtual void OnPeriodic() {}
    virtual bool PrepareStream() = 0;
    virtual std::uint32_t GetRetryDelay() = 0;

    // Ports in use (0 while none); for tests and the capture tool's report.
    std::uint16_t RtpPort() { return rtpReceiver_.GetPort(); }
    std::uint16_t RtcpPort() { return rtcpHandler_.GetPort(); }
    // Changes the first port tried (tests run several channels side by side).
    void SetFirstPort(std::uint16_t port) { firstPort_ = port; }

private:
    bool Restart();

    std::uint16_t firstPort_ = kFirstRtpPort;
};

}  // namespace norvane
