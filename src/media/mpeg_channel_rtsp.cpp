#include "media/mpeg_channel_rtsp.h"

namespace norvane {

CMPEGChannelRTSP::CMPEGChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink)
    : CCommonChannelRTSP(driver, channelNumber, sink, kChannelCodecMPEG4), parser_(driver) {
    parser_.SetClient(this);
}

CMPEGChannelRTSP::~CMPEGChannelRTSP() {
    // The thread feeds the parser: it must end before the parser goes.
    Stop();
    CloseHandlers();
}

bool CMPEGChannelRTSP::SdpInfoReceived(const SdpDescription& description) {
    if (!description.config.empty()) {
        parameterSets_.Offer({}, {}, description.config);
    }
    return true;
}

}  // namespace norvane
