#pragma once
// What every RTP-fed video channel shares, whether its packets come by
// unicast, by multicast or inside the RTSP connection: only the device's
// packets count, each is fed to the RTCP handler and the depacketizer, and
// each frame the host takes counts as signal.

#include <atomic>
#include <cstdint>
#include <string>

#include "media/camera_channel.h"
#include "media/data_timer.h"
#include "media/media_parser.h"
#include "media/rtcp_handler.h"
#include "media/rtp_receiver.h"
#include "media/stream_source_filter.h"
#include "media/timestamp_converter.h"

namespace norvane {

class CBaseVideoStreamChannel : public CBaseCameraChannel, public IRTPReceiverUser, public IMediaParserClient {
public:
    CBaseVideoStreamChannel(std::uint32_t channelNumber, IDriver* driver, ipcapture::IVideoCaptureSink* sink);
    ~CBaseVideoStreamChannel() override;

    // CBaseCameraChannel
    bool SetResolution(std::uint32_t, std::uint32_t) override { return false; }

    virtual void OnPacket(const CRTPPacket& packet) = 0;

    // IRTPReceiverUser (the receiver's delivery thread)
    void OnRTPPacket(const platform::SocketAddress& sender, const CRTPPacket& packet) override;
    void OnReceiveTimeout() override {}
    void OnReceiverClosed() override {}

    // IMediaParserClient
    bool OnFrame(ipcapture::IHostVideoFrame* frame) override;
    void GetPictureSize(std::uint32_t& width, std::uint32_t& height) override;
    const char* GetSourceName() override { return sourceName_.c_str(); }
    ipcapture::FrameTime GetFrameTime(std::uint32_t rtpTimeStamp) override;

    std::uint64_t PacketsAccepted() const { return packetsAccepted_.load(std::memory_order_relaxed); }
    // Datagrams of the device dropped because another of its streams is the
    // one being assembled.
    std::uint64_t PacketsOfOtherSources() const { return sourceFilter_.Dropped(); }

protected:
    // A packet of the device's stream: from UDP once its sender was checked,
    // or from the RTSP connection, which only the device feeds.
    void AcceptPacket(const CRTPPacket& packet);
    // Before a port or group is opened for a new session: the first source
    // heard is the stream.
    void RestartSourceFilter();
    bool IsStopping() { return StopEvent().Handle()->IsSignalled(); }
    // Waits up to `milliseconds`; true when the stop event ended the wait.
    bool Sleep(std::uint32_t milliseconds) { return StopEvent().Wait(milliseconds); }
    std::uint32_t SinceLastFrame() const { return lastFrameTimer_.Elapsed(); }
    void StartLastFrameTimer() { lastFrameTimer_.Restart(); }

    std::uint32_t deviceAddress_ = 0;  // network byte order; 0 when unresolved
    CTimeStampConverter timeStampConverter_;
    CRTPReceiver rtpReceiver_;
    CRTCPHandler rtcpHandler_;
    CManualEvent packetEvent_;
    CManualEvent frameEvent_;
    std::string sourceName_;

private:
    CDataTimer lastFrameTimer_;
    CStreamSourceFilter sourceFilter_;
    std::atomic<bool> otherSourceLogged_{false};
    std::atomic<std::uint64_t> packetsAccepted_{0};
};

}  // namespace norvane
