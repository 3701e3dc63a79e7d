/*
 * Binds an RTSP channel to the JPEG depacketizer: each RTP packet the channel receives goes
 * straight to its own parser, which hands finished pictures back to the channel as its client.
 */
#pragma once

#include <cstdint>
#include <string>

#include "media/common_channel_rtsp.h"
#include "media/jpeg_media_parser.h"

namespace norvane {

class CMJPEGChannelRTSP : public CCommonChannelRTSP {
public:
    CMJPEGChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink);
    ~CMJPEGChannelRTSP() override;

    std::string GetCodecName() override { return "mjpeg"; }
    void OnPacket(const CRTPPacket& packet) override { parser_.ProcessPacket(packet); }
    bool SdpInfoReceived(const SdpDescription& description) override;

private:
    CJpegRTPMediaParser parser_;
};

}  // namespace norvane
