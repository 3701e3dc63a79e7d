#pragma once
// The host's description of one device: the third argument of Open. Texts are
// NUL-terminated UTF-8 owned by the host and valid while the object lives.

#include <cstdint>

namespace norvane::ipcapture {

// What the device is.
class IDeviceDescription {
public:
    virtual ~IDeviceDescription() = default;       // 0
    virtual const char* GetName() const = 0;       // 1
    virtual const char* GetModel() const = 0;      // 2
    virtual uint32_t GetChannelCount() const = 0;  // 3
    virtual uint32_t GetDeviceType() const = 0;    // 4
    virtual uint32_t GetHostValue5() const = 0;    // 5: opaque to the driver
    virtual uint32_t GetHostValue6() const = 0;    // 6: opaque to the driver
};

// How to reach the device.
class IConnectionDescription {
public:
    virtual ~IConnectionDescription() = default;     // 0
    virtual const char* GetAddress() const = 0;      // 1
    virtual uint16_t GetPort() const = 0;            // 2
    virtual uint32_t GetConnectionType() const = 0;  // 3
    virtual uint32_t GetDefaultCodec() const = 0;    // 4: 1 MJPEG, 2 MPEG-4, 3 H.264
    virtual const char* GetUserName() const = 0;     // 5
    virtual const char* GetPassword() const = 0;     // 6
};

class IDeviceParameters {
public:
    virtual ~IDeviceParameters() = default;                          // 0
    virtual IDeviceDescription* GetDeviceDescription() = 0;          // 1
    virtual IConnectionDescription* GetConnectionDescription() = 0;  // 2
    virtual uint32_t GetParameterCount() const = 0;                  // 3
    // Driver parameter `index` (1, 2, ...; 101 and 102 describe audio), or
    // none when the host has no such parameter.
    virtual const char* GetDriverParameter(uint32_t index) = 0;  // 4
};

}  // namespace norvane::ipcapture
