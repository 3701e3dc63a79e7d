#pragma once

#include <cstdint>
#include <string>

#include "media/common_channel_rtsp.h"
#include "media/mpeg4_media_parser.h"

namespace norvane {

class CMPEGChannelRTSP : public CCommonChannelRTSP {
public:
    CMPEGChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink);
    ~CMPEGChannelRTSP() override;

    std::string GetCodecName() override { return "mpeg4"; }
    void OnPacket(const CRTPPacket& packet) override { parser_.ProcessPacket(packet); }
    bool SdpInfoReceived(const SdpDescription& description) override;

private:
    CMpeg4RTPMediaParser parser_;
};

}  // namespace norvane
