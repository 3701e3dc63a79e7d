#pragma once
// A live video channel received by multicast: its RTSP session only
// describes the stream (and keeps it announced); the media arrive by the
// group the description names, which the channel joins.

#include <atomic>
#include <cstdint>
#include <string>

#include "media/camera_channel.h"
#include "media/media_parser.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/rtsp_client.h"
#include "media/timestamp_converter.h"

namespace norvane {

class CBaseMulticastRTSPChannel : public CBaseCameraChannel,
                                  public IRTPReceiverUser,
                                  public IRTSPClientUser,
                                  public IMediaParserClient {
public:
    CBaseMulticastRTSPChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    ~CBaseMulticastRTSPChannel() override;

    // CBaseCameraChannel
    std::uint32_t Run() override;
    bool SetResolution(std::uint32_t, std::uint32_t) override { return false; }

    // IRTPReceiverUser (the receiver's delivery thread)
    void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // IRTSPClientUser (the RTSP client thread)
    void OnInterleavedPacket(const CRTPPacket& packet) override;
    void OnRemoteBye() override { byeEvent_.Set(); }
    void OnSessionEnded() override { sessionEndedEvent_.Set(); }

    // IMediaParserClient
    bool OnFrame(ipcapture::IHostVideoFrame* frame) override;
    void GetPictureSize(std::uint32_t& width, std::uint32_t& height) override;
    const char* GetSourceName() override { return sourceName_.c_str(); }
    ipcapture::FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) override;

    // Prepares the device's multicast stream before each session.
    virtual bool PrepareStream() = 0;
    // Fills port and path of the session (host and credentials are set).
    virtual void FillSessionSettings(RtspClientSettings& settings) = 0;
    virtual void OnPacket(const CRTPPacket& packet) = 0;
    virtual std::uint32_t GetRetryDelay() { return 1000; }

    std::uint64_t PacketsAccepted() const { return packetsAccepted_.load(std::memory_order_relaxed); }
    const RtspClientSettings& LastSessionSettings() const { return lastSettings_; }

protected:
    // The SdpInfoReceived step: joins (group, port).
    bool JoinGroup(const std::string& group, std::uint16_t port);
    void CloseAll();
    bool IsStopping() { return StopEvent().Handle()->IsSignalled(); }
    bool Sleep(std::uint32_t milliseconds) { return StopEvent().Wait(milliseconds); }

    std::uint32_t deviceAddress_ = 0;  // network byte order
    CBaseRTSPClient rtspClient_;
    CRTPReceiver rtpReceiver_;
    CRTCPHandler rtcpHandler_;
    CTimeStampConverter timeStampConverter_;
    CManualEvent packetEvent_;
    CManualEvent frameEvent_;
    CManualEvent byeEvent_;
    CManualEvent sessionEndedEvent_;
    std::string sourceName_;

private:
    bool Restart();
    std::uint32_t SinceLastFrame() const;
    void StartLastFrameTimer();

    RtspClientSettings lastSettings_;
    std::atomic<std::uint32_t> lastFrameMs_{0};
    std::atomic<std::uint64_t> packetsAccepted_{0};
};

}  // namespace norvane
