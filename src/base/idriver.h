#pragma once
// The face through which every component reaches the device record, the
// host's log sink, frame factory and custom parameters, and the creators of
// channels that the driver object offers to its capture objects.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/log_levels.h"
#include "fennocap/host_frames.h"
#include "fennocap/video_capture.h"

#if defined(__GNUC__)
#define FENNOCAP_PRINTF_FORMAT(format_index, first_argument) \
    __attribute__((format(printf, format_index, first_argument)))
#else
#define FENNOCAP_PRINTF_FORMAT(format_index, first_argument)
#endif

// Logging face of the driver (global namespace, as components expect it).
class IDebugMessage {
public:
    virtual ~IDebugMessage() = default;
    // The device's address, a colon and its port.
    virtual void GetDeviceName(std::string& name) = 0;
    // printf-style; `this` is argument 1, so the format is argument 3.
    virtual void Log(uint32_t level, const char* format, ...) FENNOCAP_PRINTF_FORMAT(3, 4) = 0;
};

namespace norvane::ipcapture {
class IAudioCaptureSink;
class IAudioSendSink;
class IAudioFormatList;
}  // namespace norvane::ipcapture

namespace norvane {

class DEVICE_INFO;
struct STREAM_SETTINGS;
class ICameraChannel;
class IEdgeStorageHandler;
class IAudioInputChannel;
class IAudioOutputChannel;

// Returned by GetCustomParameterInt when the parameter is missing or not a number.
inline constexpr int32_t kNoCustomParameter = static_cast<int32_t>(0x80000000u);

class IDriver : public IDebugMessage {
public:
    virtual void GetDriverName(std::string& name) = 0;
    // The host executable's directory with its trailing separator.
    virtual void GetModulePath(std::string& path) = 0;
    virtual DEVICE_INFO& GetDeviceInfo() = 0;
    virtual std::pair<uint32_t, uint32_t> GetHostValues() = 0;
    virtual ipcapture::IHostFrameFactory* GetFrameFactory() = 0;
    virtual uint32_t GetChannel() = 0;
    virtual uint32_t GetDefaultCodec() = 0;
    virtual uint32_t GetChannelCount() = 0;
    // Missing, or exactly "(none)", gives "".
    virtual void GetCustomParameter(std::string& value, uint32_t index) = 0;
    // kNoCustomParameter when missing or not an optional sign and digits.
    virtual int32_t GetCustomParameterInt(uint32_t index) = 0;
    // A face of the driver that its holder may keep beyond the driver
    // object's life (a channel keeps it while its thread runs); none when
    // this face lives exactly as long as the driver.
    virtual std::shared_ptr<IDriver> Share() { return nullptr; }
};

class IVideoChannelCreator {
public:
    virtual ~IVideoChannelCreator() = default;
    virtual ICameraChannel* CreateVideoChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink,
                                               const STREAM_SETTINGS* streamParams) = 0;
    virtual ICameraChannel* CreateAuxChannel(uint32_t channelIndex, ipcapture::IVideoCaptureSink* sink) = 0;
    virtual IEdgeStorageHandler* CreateEdgeStorageHandler() = 0;
};

// The four arguments are passed through unchanged to the audio channel
// constructors.
class IAudioChannelCreator {
public:
    virtual ~IAudioChannelCreator() = default;
    virtual IAudioInputChannel* CreateAudioInputChannel(uint32_t channelId, uint32_t deviceInput,
                                                        ipcapture::IAudioCaptureSink* sink, uint32_t hostValue) = 0;
    virtual IAudioOutputChannel* CreateAudioOutputChannel(uint32_t channelId, uint32_t deviceOutput,
                                                          ipcapture::IAudioSendSink* sink,
                                                          ipcapture::IAudioFormatList* formats) = 0;
};

}  // namespace norvane
