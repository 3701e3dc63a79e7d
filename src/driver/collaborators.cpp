/*
 * Builds the objects the driver hands to the host or to its channels. Digital I/O and PTZ come
 * back as shared pointers whose deleter stops the object's work before letting go; the audio
 * objects come back as unique pointers; video, edge-storage and audio channels come back as raw
 * pointers the caller owns. Most makers turn an allocation failure into a null result. The channel
 * makers give their channels callbacks that read the settings file through the given driver on
 * every call.
 */
#include "driver/collaborators.h"

#include <new>
#include <string>

#include "audio/audio_capture_channel.h"
#include "audio/audio_multicast_channel.h"
#include "audio/audio_output_device_channel.h"
#include "audio/audio_sender.h"
#include "audio/ip_audio_capture.h"
#include "control/capabilities.h"
#include "driver/driver_settings.h"
#include "edgestorage/edge_storage_handler.h"
#include "io/digital_io.h"
#include "media/h264_channel_rtsp.h"
#include "media/mjpeg_channel_rtsp.h"
#include "media/mpeg_channel_rtsp.h"
#include "media/multicast_channel_rtsp.h"
#include "ptz/ptz_handler.h"
#include "timeprovider/time_provider.h"

namespace norvane {

std::shared_ptr<ipcapture::ICaptureIOApi> MakeDigitalIO(IDriver& driver) {
    try {
        auto io = std::make_shared<CToviDigitalIO>(&driver);
        // The returned pointer aliases the object, while the deleter holds a copy of `io`. When
        // the last outer share goes, the deleter calls StopIO and then drops that copy, and any
        // other share of the concrete object keeps it alive after that.
        return std::shared_ptr<ipcapture::ICaptureIOApi>(io.get(), [io](ipcapture::ICaptureIOApi*) mutable {
            io->StopIO();
            io.reset();
        });
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<ipcapture::IIPPTZDriverEx> MakePTZHandler(IDriver& driver, uint32_t channelCount) {
    try {
        auto handler = std::make_shared<CToviPTZHandler>(&driver, channelCount);
        // Same scheme as the digital I/O: releasing the last outer share calls ReleaseControls
        // first, then drops the captured share.
        return std::shared_ptr<ipcapture::IIPPTZDriverEx>(handler.get(), [handler](ipcapture::IIPPTZDriverEx*) mutable {
            handler->ReleaseControls();
            handler.reset();
        });
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint32_t AudioChannelCount(const char* description) {
    // A null description is answered 0 without building a capabilities parser.
    return description == nullptr ? 0 : CAudioCapabilities(description).ChannelCount();
}

std::unique_ptr<ipcapture::IIPAudioCapture2> MakeAudioCapture(IAudioChannelCreator& creator, uint32_t channels) {
    return std::make_unique<CIPAudioCapture>(&creator, channels);
}

std::unique_ptr<ipcapture::IIPAudioSender> MakeAudioSender(IAudioChannelCreator& creator, uint32_t channels) {
    try {
        return std::make_unique<CIPAudioSender>(creator, channels);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ICameraChannel* MakeUnicastVideoChannel(IDriver& driver, uint32_t codec, uint32_t channelIndex,
                                        ipcapture::IVideoCaptureSink* sink) {
    try {
        CCommonChannelRTSP* channel = nullptr;
        // Only the three codecs below build a channel; any other codec returns null before
        // anything is allocated.
        switch (codec) {
            case kVideoCodecMJPEG:
                channel = new CMJPEGChannelRTSP(&driver, channelIndex, sink);
                break;
            case kVideoCodecMPEG4:
                channel = new CMPEGChannelRTSP(&driver, channelIndex, sink);
                break;
            case kVideoCodecH264:
                channel = new CH264ChannelRTSP(&driver, channelIndex, sink);
                break;
            default:
                return nullptr;
        }
        // The settings file is read afresh at every session, so a changed
        // RTP mode applies from the next reconnect.
        channel->SetRtpModeSource([&driver]() -> uint32_t {
            std::string modulePath;
            std::string driverName;
            driver.GetModulePath(modulePath);
            driver.GetDriverName(driverName);
            return ReadDriverSettings(modulePath, driverName, driver.GetDeviceInfo()).RTPMode;
        });
        return channel;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ICameraChannel* MakeMulticastVideoChannel(IDriver& driver, uint32_t codec, uint32_t channelIndex,
                                          ipcapture::IVideoCaptureSink* sink) {
    // Mode 2 passes codec 0: a receiver that must not change the device.
    if (codec != 0 && codec != kVideoCodecMJPEG && codec != kVideoCodecMPEG4 && codec != kVideoCodecH264) {
        return nullptr;
    }
    try {
        // The last argument is true for codecs MJPEG, MPEG-4 and H.264 and false for codec 0.
        return new CToviMulticastChannelRTSP(&driver, channelIndex, sink, codec, codec != 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

IEdgeStorageHandler* MakeEdgeStorageHandler(IDriver& driver, uint32_t queueLimit) {
    try {
        return new CToviEdgeStorageHandler(&driver, queueLimit);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

IAudioInputChannel* MakeAudioInputChannel(IDriver& driver, uint32_t streamingMode, uint32_t channelId,
                                          uint32_t deviceInput, ipcapture::IAudioCaptureSink* sink,
                                          uint32_t hostValue) {
    // The settings file is read afresh at every set-up, as it is everywhere.
    auto volume = [&driver]() -> uint16_t {
        std::string modulePath;
        std::string driverName;
        driver.GetModulePath(modulePath);
        driver.GetDriverName(driverName);
        return ReadDriverSettings(modulePath, driverName, driver.GetDeviceInfo()).AudioInputVolume;
    };
    try {
        // Mode 0 gives the unicast capture channel. Mode 1 gives the multicast channel with its
        // flag set, and any other mode gives it with the flag cleared.
        if (streamingMode == 0) {
            return new CToviAudioCaptureChannel(&driver, deviceInput, channelId, sink, hostValue, volume);
        }
        return new CToviAudioRTSPMulticastChannel(&driver, deviceInput, channelId, sink, hostValue, volume,
                                                  streamingMode == 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

IAudioOutputChannel* MakeAudioOutputChannel(IDriver& driver, uint32_t channelId, uint32_t deviceOutput,
                                            ipcapture::IAudioSendSink* sink, ipcapture::IAudioFormatList* formats) {
    // The settings file is read afresh at every connection, so a changed
    // volume applies from the next one.
    auto volume = [&driver]() -> uint16_t {
        std::string modulePath;
        std::string driverName;
        driver.GetModulePath(modulePath);
        driver.GetDriverName(driverName);
        return ReadDriverSettings(modulePath, driverName, driver.GetDeviceInfo()).AudioOutputVolume;
    };
    try {
        return new CToviAudioOutputChannel(&driver, channelId, deviceOutput, sink, formats, volume);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void RegisterWithTimeProvider(IDriver& driver) {
    // The device record and driver pointer together identify the registration;
    // RemoveFromTimeProvider passes the same pair.
    AddDevice(driver.GetDeviceInfo(), &driver);
}

void RemoveFromTimeProvider(IDriver& driver) {
    RemoveDevice(driver.GetDeviceInfo(), &driver);
}

}  // namespace norvane
