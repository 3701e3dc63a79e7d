#include "media/mjpeg_channel_rtsp.h"

namespace norvane {

CMJPEGChannelRTSP::CMJPEGChannelRTSP(IDriver* driver, std::uint32_t channelNumber, ipcapture::IVideoCaptureSink* sink)
    : CCommonChannelRTSP(driver, channelNumber, sink, kChannelCodecMJPEG), parser_(driver) {
    parser_.SetClient(this);
}

CMJPEGChannelRTSP::~CMJPEGChannelRTSP() {
    // The thread feeds the parser: it must end before the parser goes.
    Stop();
    CloseHandlers();
}

bool CMJPEGChannelRTSP::SdpInfoReceived(const SdpDescription& description) {
    // The JPEG payload carries everything a picture needs.
    (void)description;
    return true;
}

}  // namespace norvane
