/*
 * CKorvexDriver turns the host's device parameters and stored driver settings into the device's
 * capture objects. InitDevice must run first: it creates the audio objects, requires a channel
 * number, copies the edge storage flag from the settings and may register with the time provider.
 * After that, the creator methods build PTZ, digital IO, video, edge storage and audio channels,
 * each from a fresh link returned by NewChannelLink. The channel builders turn any exception into
 * a null result. UninitDevice drops the audio objects and the time provider entry, and the
 * destructor finishes with Close.
 */
#include "driver/korvex_driver.h"

#include "driver/collaborators.h"
#include "driver/driver_settings.h"

namespace norvane {

namespace {
// Keys passed to GetDriverParameter (the two audio descriptions) and to GetCustomParameterInt or
// GetCustomParameter (the rest).
constexpr uint32_t kAudioInputDescription = 101;
constexpr uint32_t kAudioOutputDescription = 102;
constexpr uint32_t kFirmwareParameter = 2;
constexpr uint32_t kEdgeStorageParameter = 4;
constexpr uint32_t kRecursiveListParameter = 5;
constexpr uint32_t kChannelParameter = 1;
}  // namespace

CKorvexDriver::~CKorvexDriver() {
    // Here, while UninitDevice still reaches this class.
    Close();
}

uint32_t CKorvexDriver::StreamingMode() {
    // The mode is read on every call rather than kept in a member, so each new channel uses the
    // mode stored at that moment.
    return ReadStreamingMode(modulePath_, kDriverName);
}

bool CKorvexDriver::CreateDigitalIO() {
    if (digitalIO_ == nullptr) {
        // Built once; later calls keep the existing object and simply report it.
        digitalIO_ = MakeDigitalIO(*NewChannelLink());
    }
    // Success when the object exists, or when this build marks digital IO as unavailable.
    return digitalIO_ != nullptr || !kDigitalIOAvailable;
}

bool CKorvexDriver::CreatePTZHandler() {
    if (ptzHandler_ == nullptr) {
        // The PTZ handler is also given the channel count so it can address every channel.
        ptzHandler_ = MakePTZHandler(*NewChannelLink(), GetChannelCount());
    }
    return ptzHandler_ != nullptr || !kPTZHandlerAvailable;
}

bool CKorvexDriver::CreateAudioObjects(ipcapture::IDeviceParameters* deviceParams) {
    const char* input = deviceParams->GetDriverParameter(kAudioInputDescription);
    const char* output = deviceParams->GetDriverParameter(kAudioOutputDescription);
    // A device that describes no audio in either direction has nothing to create, and that counts
    // as success.
    if (input == nullptr && output == nullptr) {
        return true;
    }
    // A zero count skips that direction; for example, input with 2 channels and no output creates
    // only a capture object with 2 channels.
    uint32_t inputs = AudioChannelCount(input);
    if (inputs != 0 && audioCapture_ == nullptr) {
        audioCapture_ = MakeAudioCapture(*this, inputs);
    }
    uint32_t outputs = AudioChannelCount(output);
    if (outputs != 0 && audioSender_ == nullptr) {
        audioSender_ = MakeAudioSender(*this, outputs);
    }
    // Either object on its own is enough to succeed.
    return audioCapture_ != nullptr || audioSender_ != nullptr || !kAudioObjectsAvailable;
}

bool CKorvexDriver::InitDevice(ipcapture::IDeviceParameters* deviceParams) {
    if (deviceParams == nullptr) {
        return false;
    }
    // These defaults are placed in device_ before device_ is handed to ReadDriverSettings.
    device_.timeout = 7500;
    device_.reconnectTime = 15000;
    if (!CreateAudioObjects(deviceParams)) {
        return false;
    }
    int32_t channel = GetCustomParameterInt(kChannelParameter);
    // Init fails without a channel number, even though the audio objects created above stay until
    // UninitDevice.
    if (channel == kNoCustomParameter) {
        return false;
    }
    channel_ = static_cast<uint32_t>(channel);
    // Any nonzero value turns recursive listing on.
    device_.recursiveList = GetCustomParameterInt(kRecursiveListParameter) != 0;
    DriverSettings settings = ReadDriverSettings(modulePath_, kDriverName, device_);
    edgeStorageEnabled_ = settings.EnableEdgeStorageSupport;
    // Registration is skipped in streaming mode 2 even when synchronization is enabled;
    // UninitDevice removes the entry without checking whether one was made.
    if (settings.StreamingMode != 2 && settings.EnableTimeSynchronization) {
        RegisterWithTimeProvider(*this);
    }
    std::string firmware;
    GetCustomParameter(firmware, kFirmwareParameter);
    LogDriverOpened(firmware);
    return true;
}

void CKorvexDriver::UninitDevice() {
    audioCapture_.reset();
    audioSender_.reset();
    RemoveFromTimeProvider(*this);
}

ICameraChannel* CKorvexDriver::CreateVideoChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink,
                                                  const STREAM_SETTINGS* streamParams) {
    // Any exception from building the channel ends here and becomes a null channel.
    try {
        return BuildVideoChannel(channelIndex, sink, streamParams);
    } catch (...) {
        return nullptr;  // out of memory building the channel: no channel
    }
}

ICameraChannel* CKorvexDriver::BuildVideoChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink,
                                                 const STREAM_SETTINGS* streamParams) {
    // Missing settings, or either default codec value, fall back to defaultCodec_.
    uint32_t codec = streamParams != nullptr ? streamParams->codec : kVideoCodecDefault;
    if (codec == kVideoCodecDefault || codec == kVideoCodecHostDefault) {
        codec = defaultCodec_;
    }
    // The shared_ptr keeps the link alive while the factory that receives a reference to it runs.
    const std::shared_ptr<CDriverLink> link = NewChannelLink();
    switch (StreamingMode()) {
        // Mode 0 accepts only MJPEG, MPEG4 or H264 and yields no channel for other codecs; mode 2
        // passes codec 0 whatever was asked; any other mode yields none.
        case 0:
            if (codec == kVideoCodecMJPEG || codec == kVideoCodecMPEG4 || codec == kVideoCodecH264) {
                return MakeUnicastVideoChannel(*link, codec, channelIndex, sink);
            }
            return nullptr;
        case 1:
            return MakeMulticastVideoChannel(*link, codec, channelIndex, sink);
        case 2:
            return MakeMulticastVideoChannel(*link, 0, channelIndex, sink);
        default:
            return nullptr;
    }
}

// Returns none for every call, so an auxiliary stream requested through OpenChannel is never
// created.
ICameraChannel* CKorvexDriver::CreateAuxChannel(uint32_t /*channelIndex*/, ipcapture::IVideoCaptureSink* /*sink*/) {
    return nullptr;
}

IEdgeStorageHandler* CKorvexDriver::CreateEdgeStorageHandler() {
    // All three conditions are needed: channels exist, the settings enabled edge storage, and the
    // custom parameter is exactly 1.
    if (channelCount_ == 0 || !edgeStorageEnabled_ || GetCustomParameterInt(kEdgeStorageParameter) != 1) {
        return nullptr;
    }
    try {
        // The handler receives ten times the channel count; 4 channels give 40.
        return MakeEdgeStorageHandler(*this, channelCount_ * 10);
    } catch (...) {
        return nullptr;
    }
}

IAudioInputChannel* CKorvexDriver::CreateAudioInputChannel(uint32_t channelId, uint32_t deviceInput,
                                                           ipcapture::IAudioCaptureSink* sink, uint32_t hostValue) {
    try {
        // Unlike the output channel, the input channel is also given the current streaming mode.
        return MakeAudioInputChannel(*NewChannelLink(), StreamingMode(), channelId, deviceInput, sink, hostValue);
    } catch (...) {
        return nullptr;
    }
}

IAudioOutputChannel* CKorvexDriver::CreateAudioOutputChannel(uint32_t channelId, uint32_t deviceOutput,
                                                             ipcapture::IAudioSendSink* sink,
                                                             ipcapture::IAudioFormatList* formats) {
    try {
        return MakeAudioOutputChannel(*NewChannelLink(), channelId, deviceOutput, sink, formats);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace norvane
