/*
 * Reads the XML settings file named after the driver, found beside the module path.
 * ReadDriverSettings loads it once per call and looks up each key first under the device's own
 * element, matched by address and port, then under the Default element. The streaming mode always
 * comes from one fixed path, and ReadStreamingMode reads only that. The settings_values helpers
 * leave a field at its default when its text is not recognised, except the volume conversion,
 * which gives 0.
 */
#include "driver/driver_settings.h"

#include <cstdio>

#include "base/device_info.h"
#include "control/xml_parser.h"

namespace norvane {
namespace {

constexpr const char* kStreamingModePath = "Configuration/StreamingMode";
constexpr const char* kDefaultPath = "Configuration/Default";

// Only ASCII capitals are changed; every other byte passes through as it is.
std::string LowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The device element for one address and port. An address holding a double
// quote cannot sit inside the XPath literal without changing the expression
// (it could widen the match to another device's element), so such a device
// gets the defaults only.
std::string DevicePath(const DEVICE_INFO& device) {
    if (device.address.find('"') != std::string::npos) {
        return {};
    }
    // Eight bytes hold the largest port, "65535", with its terminator.
    char port[8];
    std::snprintf(port, sizeof port, "%hu", static_cast<unsigned short>(device.port));
    return "Configuration/Device[@address=\"" + device.address + "\"][@port=\"" + port + "\"]";
}

// A value present for the device, even empty, wins over the default.
std::string LookUp(const CXMLParser& parser, const std::string& defaultPath, const std::string& devicePath,
                   const std::string& key) {
    if (key.empty()) {
        return {};
    }
    // NodeExists decides, not the text, so an empty device value still overrides a non-empty
    // default.
    if (!devicePath.empty()) {
        const std::string path = devicePath + "/" + key;
        if (parser.NodeExists(path)) {
            return parser.GetNodeText(path);
        }
    }
    if (!defaultPath.empty()) {
        return parser.GetNodeText(defaultPath + "/" + key);
    }
    return {};
}

}  // namespace

namespace settings_values {

std::uint32_t StreamingModeFromText(const std::string& text) {
    const std::string lower = LowerCase(text);
    // "Multicast (primary)" gives 1 and plain "multicast" gives 2. "primary" counts only after
    // "multicast", so "primary multicast" gives 2. Text without "multicast" gives 0.
    const std::size_t multicast = lower.find("multicast");
    if (multicast == std::string::npos) {
        return 0;
    }
    return lower.find("primary", multicast) != std::string::npos ? 1 : 2;
}

void ApplyRTPMode(const std::string& text, std::uint32_t& value) {
    // Exact, case-sensitive matches only.
    if (text == "RTPoverTCP") {
        value = 1;
    } else if (text == "RTPoverRTSP") {
        value = 2;
    } else if (text == "RTPoverUDP") {
        value = 0;
    }
}

void ApplyBoolean(const std::string& text, bool& value) {
    const std::string lower = LowerCase(text);
    if (lower == "yes" || lower == "true") {
        value = true;
    } else if (lower == "no" || lower == "false") {
        value = false;
    }
}

std::uint16_t VolumeFromText(const std::string& text) {
    std::uint16_t volume = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        // The cast keeps the low 16 bits at each step, so "70000" gives 70000 - 65536 = 4464;
        // empty text gives 0.
        volume = static_cast<std::uint16_t>(volume * 10 + (c - '0'));
    }
    return volume;
}

}  // namespace settings_values

std::string SettingsFilePath(const std::string& modulePath, const std::string& driverName) {
    if (driverName.empty()) {
        return {};
    }
    if (modulePath.empty()) {
        return driverName + ".xml";
    }
    const char last = modulePath.back();
    // With "/opt/app" and "cam" the result is "/opt/app/cam.xml"; with "/opt/app/" no second
    // separator is added.
    const bool hasSeparator = last == '/' || last == '\\';
    return modulePath + (hasSeparator ? "" : "/") + driverName + ".xml";
}

DriverSettings ReadDriverSettings(const std::string& modulePath, const std::string& driverName,
                                  const DEVICE_INFO& device) {
    DriverSettings settings;
    const std::string path = SettingsFilePath(modulePath, driverName);
    // Without a driver name no file can be named, so every field keeps its default.
    if (path.empty()) {
        return settings;
    }
    CXMLParser parser;
    if (!parser.LoadFile(path)) {
        return settings;
    }
    const std::string devicePath = DevicePath(device);
    auto value = [&](const char* key) {
        return LookUp(parser, kDefaultPath, devicePath, key);
    };
    settings_values::ApplyBoolean(value("EnableTimeSynchronization"), settings.EnableTimeSynchronization);
    settings_values::ApplyBoolean(value("EnableEdgeStorageSupport"), settings.EnableEdgeStorageSupport);
    settings.AudioInputVolume = settings_values::VolumeFromText(value("AudioInput/Volume"));
    settings.AudioOutputVolume = settings_values::VolumeFromText(value("AudioOutput/Volume"));
    settings_values::ApplyRTPMode(value("RTPMode"), settings.RTPMode);
    // The streaming mode is read from the fixed path only, never per device.
    settings.StreamingMode = settings_values::StreamingModeFromText(parser.GetNodeText(kStreamingModePath));
    return settings;
}

std::uint32_t ReadStreamingMode(const std::string& modulePath, const std::string& driverName) {
    const std::string path = SettingsFilePath(modulePath, driverName);
    if (path.empty()) {
        return 0;
    }
    CXMLParser parser;
    if (!parser.LoadFile(path)) {
        return 0;
    }
    return settings_values::StreamingModeFromText(parser.GetNodeText(kStreamingModePath));
}

}  // namespace norvane
