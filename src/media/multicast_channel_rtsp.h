#pragma once
// The multicast video channel of this device family. As the primary receiver
// it prepares the device's multicast stream (codec and stream settings, the
// group's output switched off around a change and on at the end); as a
// secondary receiver it only reads where the stream is served and whether
// its output is on, and never changes the device. The depacketizer is
// chosen from each session's description.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "control/common_channel.h"
#include "media/media_parser.h"
#include "media/multicast_rtsp_channel.h"

namespace norvane {

class CToviMulticastChannelRTSP : public CBaseMulticastRTSPChannel, public CToviCommonChannel {
public:
    // `codecType` 0 makes a secondary receiver (kChannelCodec* otherwise).
    CToviMulticastChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink,
                              std::uint32_t codecType, bool primary);
    ~CToviMulticastChannelRTSP() override;

    // CBaseCameraChannel
    bool SetMaxFrameRate(std::uint32_t frameRate) override;
    void Interrupt() override { Sender().CloseRequest(); }

    // CBaseMulticastRTSPChannel
    bool PrepareStream() override;
    void FillSessionSettings(RtspClientSettings& settings) override;
    void OnPacket(const CRTPPacket& packet) override;
    std::uint32_t GetRetryDelay() override { return RetryInterval(); }

    // IRTSPClientUser
    bool SdpInfoReceived(const SdpDescription& description) override;

    // CToviCommonChannel
    bool IsActive() override { return !IsStopping(); }
    std::string GetGroupName() override;
    std::string GetCodecName() override;

    bool IsPrimary() const { return primary_; }
    const std::string& RtspPath() const { return rtspPath_; }
    std::uint16_t RtspPort() const { return rtspPort_; }

private:
    // "Server.RTSP.S<n>" or "Server.RTSP.S0.Ch<n>", whichever the reply has.
    std::string StreamPrefix(const std::string& reply) const;
    void ReadStreamLocation(const std::string& reply, const std::string& prefix);

    const bool primary_;
    std::shared_ptr<CRTPMediaParser> parser_;  // replaced per session
    std::mutex parserMutex_;
    std::mutex requestMutex_;
};

}  // namespace norvane
