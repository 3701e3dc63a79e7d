#pragma once
// A live video channel fed by RTP: chooses the local RTP/RTCP ports, feeds
// each accepted packet to the RTCP handler and the depacketizer, hands the
// finished frames to the host through the camera channel base, and watches
// the stream from its own thread, reconnecting after silence.

#include <atomic>
#include <cstdint>
#include <string>

#include "media/camera_channel.h"
#include "media/media_parser.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/timestamp_converter.h"

namespace norvane {

class CBaseRTPChannel : public CBaseCameraChannel, public IRTPReceiverUser, public IMediaParserClient {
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
    bool SetResolution(std::uint32_t, std::uint32_t) override { return false; }

    virtual bool OpenHandlers();
    virtual void CloseHandlers();
    virtual void OnPeriodic() {}
    virtual bool PrepareStream() = 0;
    virtual void OnPacket(const CRTPPacket& packet) = 0;
    virtual std::uint32_t GetRetryDelay() = 0;

    // IRTPReceiverUser
    void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // IMediaParserClient
    bool OnFrame(ipcapture::IHostVideoFrame* frame) override;
    void GetPictureSize(std::uint32_t& width, std::uint32_t& height) override;
    const char* GetSourceName() override { return sourceName_.c_str(); }
    ipcapture::FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) override;

    // Ports in use (0 while none); for tests and the capture tool's report.
    std::uint16_t RtpPort() { return rtpReceiver_.GetPort(); }
    std::uint16_t RtcpPort() { return rtcpHandler_.GetPort(); }
    std::uint64_t PacketsAccepted() const { return packetsAccepted_.load(std::memory_order_relaxed); }
    // Changes the first port tried (tests run several channels side by side).
    void SetFirstPort(std::uint16_t port) { firstPort_ = port; }

protected:
    // Packets from the RTSP connection (no address check) and from UDP.
    void AcceptPacket(const CRTPPacket& packet);
    bool IsStopping() { return StopEvent().Handle()->IsSignalled(); }
    // Waits up to `milliseconds`; true when the stop event ended the wait.
    bool Sleep(std::uint32_t milliseconds) { return StopEvent().Wait(milliseconds); }

    std::uint32_t deviceAddress_ = 0;  // network byte order; 0 when unresolved
    CTimeStampConverter timeStampConverter_;
    CRTPReceiver rtpReceiver_;
    CRTCPHandler rtcpHandler_;
    CManualEvent packetEvent_;
    CManualEvent frameEvent_;
    std::string sourceName_;

private:
    std::uint32_t SinceLastFrame() const;
    void StartLastFrameTimer();
    bool Restart();

    std::atomic<std::uint32_t> lastFrameMs_{0};
    std::atomic<std::uint64_t> packetsAccepted_{0};
    std::uint16_t firstPort_ = kFirstRtpPort;
};

}  // namespace norvane
