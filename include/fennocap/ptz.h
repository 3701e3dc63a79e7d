#pragma once
// Pan, tilt, zoom, focus, iris and presets as the host sees them: one driver
// object per device handing out one control per video channel.

#include <cstdint>

namespace norvane::ipcapture {

// Results of the PTZ operations.
inline constexpr int32_t kPTZQueued = 1;
inline constexpr int32_t kPTZInvalidArgument = -3;
inline constexpr int32_t kPTZFailed = -18;
inline constexpr int32_t kPTZNotSupported = -19;

// Directions of StartMove; 8 and 9 zoom.
inline constexpr uint32_t kPTZZoomIn = 8;
inline constexpr uint32_t kPTZZoomOut = 9;

struct PTZCapabilities {
    uint8_t pan = 0;
    uint8_t tilt = 0;
    uint8_t zoom = 0;
    uint8_t focus = 0;
    uint8_t iris = 0;
    uint8_t areaZoom = 0;
    uint8_t center = 0;
    uint8_t unzoom = 0;
    uint32_t presetLimit = 0;
    uint32_t controlValue = 0;
    uint32_t presetCount = 0;
};

class IIPPTZApi {
public:
    virtual ~IIPPTZApi() = default;                                                              // 0
    virtual bool IsAvailable() = 0;                                                              // 1
    virtual int32_t StartMove(uint32_t direction, uint32_t speed) = 0;                           // 2
    virtual int32_t StopAll() = 0;                                                               // 3
    virtual int32_t Center(uint32_t x, uint32_t y, uint32_t zoom) = 0;                           // 4
    virtual int32_t ZoomIn(uint32_t speed) = 0;                                                  // 5
    virtual int32_t ZoomOut(uint32_t speed) = 0;                                                 // 6
    virtual int32_t Unzoom() = 0;                                                                // 7
    virtual int32_t AreaZoom(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom) = 0;  // 8
    virtual int32_t FocusNear(uint32_t speed) = 0;                                               // 9
    virtual int32_t FocusFar(uint32_t speed) = 0;                                                // 10
    virtual int32_t IrisOpen(uint32_t speed) = 0;                                                // 11
    virtual int32_t IrisClose(uint32_t speed) = 0;                                               // 12
    virtual int32_t GetCapabilities(PTZCapabilities* capabilities) = 0;                          // 13
    virtual int32_t GetPresetCount() = 0;                                                        // 14
};

class IIPPTZApiEx : public IIPPTZApi {
public:
    // Copies the name only when it fits `bufferSize`, terminating zero included.
    virtual int32_t GetPresetName(uint32_t index, char* buffer, uint32_t bufferSize) = 0;  // 15
    virtual int32_t GotoPreset(const char* name) = 0;                                      // 16
    virtual int32_t AddPreset(const char* name) = 0;                                       // 17
    virtual int32_t RemovePreset(const char* name) = 0;                                    // 18
    virtual int32_t GetCurrentPresetName(char* buffer, uint32_t bufferSize) = 0;           // 19
    virtual bool SupportsOption(uint32_t option) = 0;                                      // 20: true only for 1
};

class IIPPTZDriver {
public:
    virtual ~IIPPTZDriver() = default;  // 0
    virtual uint32_t GetVersion() = 0;  // 1
    // The control of a video channel, made on first use; none without PTZ.
    virtual IIPPTZApi* GetChannelControl(uint32_t channel) = 0;  // 2
};

class IIPPTZDriverEx : public IIPPTZDriver {};

}  // namespace norvane::ipcapture
