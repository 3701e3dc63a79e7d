#pragma once
// The host's parameters for opening one video channel: the wanted picture
// format and size, and the frame rate, quality and auxiliary stream request.

#include <cstdint>

namespace norvane::ipcapture {

class IVideoSize {
public:
    virtual ~IVideoSize() = default;         // 0
    virtual uint16_t GetWidth() const = 0;   // 1
    virtual uint16_t GetHeight() const = 0;  // 2
};

class IVideoFormat {
public:
    virtual ~IVideoFormat() = default;           // 0
    virtual uint32_t GetFormatType() const = 0;  // 1
    virtual uint32_t GetColorDepth() const = 0;  // 2
    virtual IVideoSize* GetSize() = 0;           // 3
    virtual uint32_t GetCodec() const = 0;       // 4: 1 MJPEG, 2 MPEG-4, 3 H.264; 0 or 5 the default
};

class IFrameRate {
public:
    virtual ~IFrameRate() = default;  // 0
    // 0 = 1 frame/s; 0x7000 | n = n frames/s; otherwise a frame interval in ms.
    virtual uint16_t GetFrameRate() const = 0;         // 1
    virtual uint16_t GetKeyFrameInterval() const = 0;  // 2
    virtual uint16_t GetQuality() const = 0;           // 3: 1-100
    virtual uint32_t GetAuxStreamRequest() const = 0;  // 4: non-zero asks for an auxiliary stream
};

class IChannelParameters {
public:
    virtual ~IChannelParameters() = default;  // 0
    virtual IVideoFormat* GetFormat() = 0;    // 1
    virtual IFrameRate* GetRate() = 0;        // 2
};

}  // namespace norvane::ipcapture
