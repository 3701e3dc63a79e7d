#pragma once
// Interfaces between the driver's capture objects and the channel classes
// built for them: video channels, the edge storage handler and audio channels.

#include <cstdint>
#include <memory>

#include "base/device_info.h"
#include "fennocap/video_capture.h"

namespace norvane {

class IEdgeStorageCallback;

// What the edge storage handler needs of a camera channel.
class IEdgeMonitorChannel {
public:
    virtual ~IEdgeMonitorChannel() = default;
    virtual uint32_t GetChannelNumber() = 0;
    virtual ipcapture::IVideoCaptureSink* GetFrameTarget() = 0;
    virtual void SetEdgeStorageCallback(IEdgeStorageCallback* callback) = 0;
};

// Channel states.
inline constexpr uint32_t kChannelStreaming = 0;
inline constexpr uint32_t kChannelConnecting = 2;
inline constexpr uint32_t kChannelStopped = 3;

// Owners that keep a channel in a shared_ptr let its threads hold it too
// (weak_from_this), so a thread given up on at its stop limit never runs on
// a destroyed channel.
class ICameraChannel : public IEdgeMonitorChannel, public std::enable_shared_from_this<ICameraChannel> {
public:
    virtual bool Start(const STREAM_SETTINGS* settings) = 0;
    virtual void Stop() = 0;
    virtual void ChangeParameters(const STREAM_SETTINGS* settings) = 0;
    virtual bool QueryOptionA() = 0;
    virtual bool QueryOptionB() = 0;
    virtual uint32_t GetState() = 0;
};

// Told by registered channels about every delivered frame.
class IEdgeStorageCallback {
public:
    virtual ~IEdgeStorageCallback() = default;
    // `frameTime`: 100-ns units since 1601-01-01 UTC.
    virtual void OnFrameTime(uint32_t channelNumber, uint64_t frameTime) = 0;
    virtual void OnChannelStopped(uint32_t channelNumber) = 0;
};

class IEdgeStorageHandler {
public:
    virtual ~IEdgeStorageHandler() = default;
    virtual void AddChannel(IEdgeMonitorChannel* channel) = 0;
    virtual void RemoveChannel(IEdgeMonitorChannel* channel) = 0;
};

class IAudioInputChannel {
public:
    virtual ~IAudioInputChannel() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual uint32_t GetStatus() = 0;
};

}  // namespace norvane

namespace norvane::ipcapture {
class IHostFrame;
class IAudioFormatDescription;
}  // namespace norvane::ipcapture

namespace norvane {

class IAudioOutputChannel {
public:
    virtual ~IAudioOutputChannel() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual uint32_t GetStatus() = 0;
    virtual bool DescribeFormat(ipcapture::IAudioFormatDescription* format) = 0;
    virtual bool QueueFrame(ipcapture::IHostFrame* frame) = 0;
};

}  // namespace norvane
