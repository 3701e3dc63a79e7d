/*
 * Binds an RTSP channel to the MPEG-4 depacketizer, passing the session description's
 * configuration from the RTSP client's thread to the packet thread through a handoff.
 */
#pragma once

#include <cstdint>
#include <string>

#include "media/common_channel_rtsp.h"
#include "media/mpeg4_media_parser.h"
#include "media/parameter_set_handoff.h"

namespace norvane {

class CMPEGChannelRTSP : public CCommonChannelRTSP {
public:
    CMPEGChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink);
    ~CMPEGChannelRTSP() override;

    std::string GetCodecName() override { return "mpeg4"; }
    void OnPacket(const CRTPPacket& packet) override {
        // Called before each packet, so configuration offered by SdpInfoReceived reaches the
        // parser on the packet thread.
        parameterSets_.ApplyTo(parser_);
        parser_.ProcessPacket(packet);
    }
    bool SdpInfoReceived(const SdpDescription& description) override;

private:
    CMpeg4RTPMediaParser parser_;
    // The session description arrives on the RTSP client's thread.
    CParameterSetHandoff parameterSets_;
};

}  // namespace norvane
