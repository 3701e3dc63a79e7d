#include "driver/collaborators.h"

#include <new>

#include "control/capabilities.h"
#include "edgestorage/edge_storage_handler.h"

#include "media/h264_channel_rtsp.h"
#include "media/mjpeg_channel_rtsp.h"
#include "media/mpeg_channel_rtsp.h"

namespace norvane {

std::unique_ptr<ipcapture::ICaptureIOApi> MakeDigitalIO(IDriver& /*driver*/) {
    return nullptr;
}

std::unique_ptr<ipcapture::IIPPTZDriverEx> MakePTZHandler(IDriver& /*driver*/, uint32_t /*channelCount*/) {
    return nullptr;
}

uint32_t AudioChannelCount(const char* description) {
    return description == nullptr ? 0 : CAudioCapabilities(description).ChannelCount();
}

std::unique_ptr<ipcapture::IIPAudioCapture2> MakeAudioCapture(IAudioChannelCreator& /*creator*/,
                                                              uint32_t /*channels*/) {
    return nullptr;
}

std::unique_ptr<ipcapture::IIPAudioSender> MakeAudioSender(IAudioChannelCreator& /*creator*/, uint32_t /*channels*/) {
    return nullptr;
}

ICameraChannel* MakeUnicastVideoChannel(IDriver& driver, uint32_t codec, uint32_t channelIndex,
                                        ipcapture::IVideoCaptureSink* sink) {
    try {
        switch (codec) {
            case kVideoCodecMJPEG:
                return new CMJPEGChannelRTSP(&driver, channelIndex, sink);
            case kVideoCodecMPEG4:
                return new CMPEGChannelRTSP(&driver, channelIndex, sink);
            case kVideoCodecH264:
                return new CH264ChannelRTSP(&driver, channelIndex, sink);
            default:
                return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ICameraChannel* MakeMulticastVideoChannel(IDriver& /*driver*/, uint32_t /*codec*/, uint32_t /*channelIndex*/,
                                          ipcapture::IVideoCaptureSink* /*sink*/) {
    return nullptr;
}

IEdgeStorageHandler* MakeEdgeStorageHandler(IDriver& driver, uint32_t queueLimit) {
    try {
        return new CToviEdgeStorageHandler(&driver, queueLimit);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

IAudioInputChannel* MakeAudioInputChannel(IDriver& /*driver*/, uint32_t /*streamingMode*/, uint32_t /*channelId*/,
                                          uint32_t /*deviceInput*/, ipcapture::IAudioCaptureSink* /*sink*/,
                                          uint32_t /*hostValue*/) {
    return nullptr;
}

IAudioOutputChannel* MakeAudioOutputChannel(IDriver& /*driver*/, uint32_t /*channelId*/, uint32_t /*deviceOutput*/,
                                            ipcapture::IAudioSendSink* /*sink*/,
                                            ipcapture::IAudioFormatList* /*formats*/) {
    return nullptr;
}

void RegisterWithTimeProvider(IDriver& /*driver*/) {}

void RemoveFromTimeProvider(IDriver& /*driver*/) {}

}  // namespace norvane
