#pragma once

// What a device offers for audio and PTZ, as detection learns it and the host
// reads it back.

#include <cstdint>
#include <string>
#include <string_view>

namespace norvane {

// Channel count and stereo flag of a device's audio input or output. Its text
// form travels through the host: "Count=%u; IsStereo=%u".
class CAudioCapabilities {
public:
    CAudioCapabilities() = default;
    CAudioCapabilities(uint32_t channelCount, bool stereo) : channelCount_(channelCount), stereo_(stereo) {}
    // Reads the text form; anything else leaves no channels, mono.
    explicit CAudioCapabilities(std::string_view text) { FromText(text); }
    virtual ~CAudioCapabilities() = default;

    // True when `text` held exactly the two numbers of the text form.
    bool FromText(std::string_view text);
    std::string ToText() const;

    uint32_t ChannelCount() const { return channelCount_; }
    bool IsStereo() const { return stereo_; }
    void SetChannelCount(uint32_t count) { channelCount_ = count; }
    void SetStereo(bool stereo) { stereo_ = stereo; }

private:
    uint32_t channelCount_ = 0;
    bool stereo_ = false;
};

// PTZ capability flags and a limit, filled by the PTZ control.
class CPtzCapabilities {
public:
    static constexpr uint32_t kFlagCount = 8;

    virtual ~CPtzCapabilities() = default;

    bool Flag(uint32_t index) const { return index < kFlagCount && flags_[index] != 0; }
    void SetFlag(uint32_t index, bool value) {
        if (index < kFlagCount) {
            flags_[index] = value ? 1 : 0;
        }
    }
    uint32_t Limit() const { return limit_; }
    void SetLimit(uint32_t limit) { limit_ = limit; }

private:
    uint8_t flags_[kFlagCount] = {};
    uint32_t limit_ = 0;
};

}  // namespace norvane
