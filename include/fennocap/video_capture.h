/*
 * Declares the video interface the driver gives the host, and the sink the host gives back for
 * each channel. The host opens a channel by index with a sink and IChannelParameters, the driver
 * pushes frames into OnVideoFrame, and closing the channel ends it. IIPVideoCaptureEx and
 * IIPVideoCaptureEx2 only append slots, and the latter opens individual streams of a channel.
 */
#pragma once
// The driver's video object as the host sees it, and the host's sink that
// receives a channel's frames.

#include <cstdint>

#include "fennocap/channel_parameters.h"
#include "fennocap/host_frames.h"

namespace norvane::ipcapture {

// Per-channel frame callback of the host.
class IVideoCaptureSink {
public:
    virtual ~IVideoCaptureSink() = default;                       // 0
    virtual bool OnVideoFrame(IHostVideoFrame* frame) = 0;        // 1: true when accepted
    // This is the only sink method with a body, and that body ignores the state, so a sink that
    // has no use for it need not override it.
    virtual void OnCaptureState(uint32_t state) { (void)state; }  // 2
    virtual void OnCaptureStopped() = 0;                          // 3
};

// Property value types of SetProperty/GetProperty.
inline constexpr uint32_t kPropertyTypeInt16 = 2;

class IIPVideoCapture {
public:
    virtual ~IIPVideoCapture() = default;                                                                   // 0
    virtual uint32_t GetChannelCount() = 0;                                                                 // 1
    virtual bool OpenChannel(uint32_t index, IVideoCaptureSink* sink, IChannelParameters* parameters) = 0;  // 2
    virtual bool CloseChannel(uint32_t index) = 0;                                                          // 3
    virtual bool ChangeChannel(uint32_t index, IVideoSize* size, uint32_t frameRate) = 0;                   // 4
    virtual void* GetReservedVideo() = 0;                                                                   // 5
    // Answers through the state, detail and text pointers rather than through its return value.
    virtual bool GetChannelState(uint32_t index, uint32_t* state, uint32_t* detail, char* text,
                                 uint32_t textFlag) = 0;                              // 6
    // valueType says what value points at; kPropertyTypeInt16 (2) is the only type named here.
    virtual bool SetProperty(const char* name, void* value, uint32_t valueType) = 0;  // 7
    virtual bool GetProperty(const char* name, void* value, uint32_t valueType) = 0;  // 8
};

class IIPVideoCaptureEx : public IIPVideoCapture {
public:
    virtual bool QueryChannelOptionB(uint32_t index) = 0;  // 9
    virtual bool QueryChannelOptionA(uint32_t index) = 0;  // 10
};

class IIPVideoCaptureEx2 : public IIPVideoCaptureEx {
public:
    virtual bool OpenStream(uint32_t index, uint32_t stream, IVideoCaptureSink* sink,
                            IChannelParameters* parameters) = 0;    // 11
    virtual bool CloseStream(uint32_t index, uint32_t stream) = 0;  // 12
};

}  // namespace norvane::ipcapture
