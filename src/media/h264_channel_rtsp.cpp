#include "media/h264_channel_rtsp.h"

namespace norvane {

CH264ChannelRTSP::CH264ChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink)
    : CCommonChannelRTSP(driver, channelNumber, sink, kChannelCodecH264), parser_(driver) {
    parser_.SetClient(this);
}

CH264ChannelRTSP::~CH264ChannelRTSP() {
    // The thread feeds the parser: it must end before the parser goes.
    Stop();
    CloseHandlers();
}

bool CH264ChannelRTSP::SdpInfoReceived(const SdpDescription& description) {
    if (!description.sps.empty() && !description.pps.empty()) {
        parameterSets_.Offer(description.sps, description.pps, {});
    }
    return true;
}

}  // namespace norvane
