/*
 * Adapts two plain value structs to the driver's parameter interfaces: HostDeviceParameters serves
 * a DeviceDescription through the device, device-description and connection-description
 * interfaces, and HostChannelParameters serves a ChannelDescription through the channel, format,
 * frame-rate and size interfaces. Each adapter inherits several interfaces at once and its getters
 * return `this`, so one object answers every sub-object the driver asks for. All strings handed
 * out are c_str() pointers into the owned description, valid while the adapter lives and those
 * strings are not changed. The device adapter also keeps the driver parameter indices it was asked
 * for, readable through AskedParameters.
 */
#pragma once
// Device and channel parameters built from plain structs, as a host would
// hand them to the driver.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fennocap/channel_parameters.h"
#include "fennocap/device_parameters.h"

namespace fennocap::host {

// The defaults describe a single-channel device at the loopback address; empty strings reach the
// driver as empty C strings, never as null.
struct DeviceDescription {
    std::string address = "127.0.0.1";
    uint16_t port = 80;
    std::string user;
    std::string password;
    std::string model;
    std::string name;
    uint32_t channelCount = 1;
    uint32_t defaultCodec = 3;  // H.264
    uint32_t hostValue5 = 0;    // digital inputs, as the I/O object reads them
    uint32_t hostValue6 = 0;    // digital outputs
    // Driver parameters by index (1 channel, 2 firmware, ..., 101/102 audio).
    std::map<uint32_t, std::string> driverParameters;
};

class HostDeviceParameters : public norvane::ipcapture::IDeviceParameters,
                             private norvane::ipcapture::IDeviceDescription,
                             private norvane::ipcapture::IConnectionDescription {
public:
    explicit HostDeviceParameters(DeviceDescription description) : description_(std::move(description)) {}

    // Gives mutable access so fields can be adjusted after construction; changing a string field
    // may invalidate pointers the driver already got from the getters.
    DeviceDescription& Description() { return description_; }
    // Which driver parameter indices the driver asked for, in order.
    const std::vector<uint32_t>& AskedParameters() const { return asked_; }

    // IDeviceParameters
    norvane::ipcapture::IDeviceDescription* GetDeviceDescription() override { return this; }
    norvane::ipcapture::IConnectionDescription* GetConnectionDescription() override { return this; }
    // Counts the entries in the map, not the highest index, so with indices 1 and 101 set it
    // reports 2.
    uint32_t GetParameterCount() const override { return static_cast<uint32_t>(description_.driverParameters.size()); }
    const char* GetDriverParameter(uint32_t index) override;

private:
    // IDeviceDescription
    const char* GetName() const override { return description_.name.c_str(); }
    const char* GetModel() const override { return description_.model.c_str(); }
    uint32_t GetChannelCount() const override { return description_.channelCount; }
    // Device type and connection type are fixed at 0, since DeviceDescription has no field for
    // them.
    uint32_t GetDeviceType() const override { return 0; }
    uint32_t GetHostValue5() const override { return description_.hostValue5; }
    uint32_t GetHostValue6() const override { return description_.hostValue6; }
    // IConnectionDescription
    const char* GetAddress() const override { return description_.address.c_str(); }
    uint16_t GetPort() const override { return description_.port; }
    uint32_t GetConnectionType() const override { return 0; }
    uint32_t GetDefaultCodec() const override { return description_.defaultCodec; }
    const char* GetUserName() const override { return description_.user.c_str(); }
    const char* GetPassword() const override { return description_.password.c_str(); }

    DeviceDescription description_;
    std::vector<uint32_t> asked_;
};

struct ChannelDescription {
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t codec = 0;      // 0 = the host's default
    uint16_t frameRate = 0;  // 0x7000 | n for n frames/s
    uint16_t quality = 0;
    uint32_t auxStream = 0;
};

class HostChannelParameters : public norvane::ipcapture::IChannelParameters,
                              private norvane::ipcapture::IVideoFormat,
                              private norvane::ipcapture::IFrameRate,
                              public norvane::ipcapture::IVideoSize {
public:
    // Copies the description; unlike the device adapter it records nothing about what the driver
    // reads.
    explicit HostChannelParameters(ChannelDescription description) : description_(description) {}

    norvane::ipcapture::IVideoFormat* GetFormat() override { return this; }
    norvane::ipcapture::IFrameRate* GetRate() override { return this; }
    // The size object, also for ChangeChannel.
    norvane::ipcapture::IVideoSize* Size() { return this; }

    uint16_t GetWidth() const override { return description_.width; }
    uint16_t GetHeight() const override { return description_.height; }

private:
    uint32_t GetFormatType() const override { return 0; }
    uint32_t GetColorDepth() const override { return 0; }
    // The format returns the same object as Size(), so width and height read through either path
    // come from one description.
    norvane::ipcapture::IVideoSize* GetSize() override { return this; }
    uint32_t GetCodec() const override { return description_.codec; }
    uint16_t GetFrameRate() const override { return description_.frameRate; }
    uint16_t GetKeyFrameInterval() const override { return 0; }
    uint16_t GetQuality() const override { return description_.quality; }
    uint32_t GetAuxStreamRequest() const override { return description_.auxStream; }

    ChannelDescription description_;
};

}  // namespace fennocap::host
