#pragma once

// The optional settings file beside the host program: how media is received,
// whether the camera clock is kept in step, whether edge storage is used,
// and the audio volumes, for all devices or for one device by address and
// port. It is read afresh each time it is needed; nothing is cached or
// written, and a missing or broken file silently gives the defaults.

#include <cstdint>
#include <string>

namespace norvane {

class DEVICE_INFO;

struct DriverSettings {
    // 0 unicast RTSP, 1 multicast with this recorder as primary receiver,
    // 2 multicast.
    std::uint32_t StreamingMode = 0;
    // 0 RTP over UDP, 1 RTP over TCP, 2 RTP interleaved in the RTSP
    // connection.
    std::uint32_t RTPMode = 0;
    bool EnableTimeSynchronization = true;
    bool EnableEdgeStorageSupport = true;
    std::uint16_t AudioInputVolume = 255;
    std::uint16_t AudioOutputVolume = 255;
};

// The module path (with or without its trailing separator) joined with the
// driver name and ".xml"; empty when the driver name is empty.
std::string SettingsFilePath(const std::string& modulePath, const std::string& driverName);

DriverSettings ReadDriverSettings(const std::string& modulePath, const std::string& driverName,
                                  const DEVICE_INFO& device);

std::uint32_t ReadStreamingMode(const std::string& modulePath, const std::string& driverName);

// The text conversions of the file's values, shared with the tests.
namespace settings_values {
std::uint32_t StreamingModeFromText(const std::string& text);
// Leaves `value` alone for anything but the three transport names.
void ApplyRTPMode(const std::string& text, std::uint32_t& value);
// Leaves `value` alone for anything but yes/true/no/false in any case.
void ApplyBoolean(const std::string& text, bool& value);
// Decimal digits only, kept in 16 bits; anything else or empty gives 0.
std::uint16_t VolumeFromText(const std::string& text);
}  // namespace settings_values

}  // namespace norvane
