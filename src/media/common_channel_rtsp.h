#pragma once
// The RTSP video channel of this device family: finds the stream's RTSP port
// and path through the parameter interface, prepares the stream (codec,
// size, quality, frame rate) before each session, and applies frame-rate
// changes on the device.

#include <cstdint>
#include <mutex>
#include <string>

#include "control/common_channel.h"
#include "media/rtsp_channel.h"

namespace norvane {

class CCommonChannelRTSP : public CBaseRTSPChannel, public CToviCommonChannel {
public:
    CCommonChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink,
                       std::uint32_t codecType);
    ~CCommonChannelRTSP() override;

    // CBaseCameraChannel
    bool SetMaxFrameRate(std::uint32_t frameRate) override;
    void Interrupt() override;

    // CBaseRTPChannel
    bool PrepareStream() override;
    std::uint32_t GetRetryDelay() override { return RetryInterval(); }

    // CBaseRTSPChannel
    void FillSessionSettings(RtspClientSettings& settings) override;

    // CToviCommonChannel
    bool IsActive() override { return !IsStopping(); }
    std::string GetGroupName() override;

    const std::string& RtspPath() const { return rtspPath_; }
    std::uint16_t RtspPort() const { return rtspPort_; }

protected:
    // Reads where the stream is served from the device's Server.RTSP group.
    bool DiscoverStream();

private:
    bool streamDiscovered_ = false;
    // The host thread's frame-rate update and the channel thread's stream
    // preparation share one HTTP sender, which serves one request at a time.
    std::mutex requestMutex_;
};

}  // namespace norvane
