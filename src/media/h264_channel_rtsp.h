/*
 * An H.264 RTSP channel. SdpInfoReceived parks the session description's parameter sets in a
 * handoff on the RTSP client's thread. OnPacket applies whatever the handoff holds to the parser
 * before the parser takes the packet.
 */
#pragma once

#include <cstdint>
#include <string>

#include "media/common_channel_rtsp.h"
#include "media/h264_media_parser.h"
#include "media/parameter_set_handoff.h"

namespace norvane {

class CH264ChannelRTSP : public CCommonChannelRTSP {
public:
    CH264ChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink);
    ~CH264ChannelRTSP() override;

    std::string GetCodecName() override { return "h264"; }
    void OnPacket(const CRTPPacket& packet) override {
        parameterSets_.ApplyTo(parser_);
        parser_.ProcessPacket(packet);
    }
    bool SdpInfoReceived(const SdpDescription& description) override;

private:
    CH264RTPMediaParser parser_;
    // The session description arrives on the RTSP client's thread.
    CParameterSetHandoff parameterSets_;
};

}  // namespace norvane
