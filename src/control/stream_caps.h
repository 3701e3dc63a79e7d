#pragma once

// What a video stream of a device accepts: ranges of quality, frame rate, bit
// rate and key-frame interval and the resolutions it offers, per codec; the
// scaling of the host's 1-100 settings into those ranges; and the reading of
// the stream capability text ("h264(...) mpeg4(...) mjpeg(...)") that the
// host keeps for a device.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvane {

// Codec of a channel, as the channel is constructed with it.
inline constexpr uint32_t kChannelCodecMJPEG = 1;
inline constexpr uint32_t kChannelCodecMPEG4 = 2;
inline constexpr uint32_t kChannelCodecH264 = 3;

struct STREAM_RANGE {
    uint32_t minimum = 0;
    uint32_t maximum = 0;
};

struct STREAM_RESOLUTION {
    uint32_t width = 0;
    uint32_t height = 0;
    // As the device names it; sent back unchanged when chosen.
    std::string text;
};

struct STREAM_CAPS {
    STREAM_RANGE quality;
    STREAM_RANGE frameRate;
    STREAM_RANGE bitRate;           // kbit/s
    STREAM_RANGE keyFrameInterval;  // "pcount"
    std::vector<STREAM_RESOLUTION> resolutions;

    // What is assumed before the device told anything.
    static STREAM_CAPS Defaults(uint32_t channelCodec);
};

// "h264", "mpeg4" or "mjpeg" (H.264 for anything unknown).
const char* ChannelCodecName(uint32_t channelCodec);

// percent 1..100 spread over the range (rounded), then held inside it;
// percent 0, or a range whose minimum is not below its maximum, gives the
// minimum.
uint32_t ScaleToRange(const STREAM_RANGE& range, uint32_t percent);
// value held inside [minimum, maximum]; the minimum when they are equal;
// unchanged when the range is reversed.
uint32_t ClampToRange(const STREAM_RANGE& range, uint32_t value);

// The record of `codecName` in a stream capability text: resolution texts
// joined by ",", then ";quality;frame rate;bit rate;key-frame interval", each
// "min-max". None when the codec is absent or its record is malformed (a
// resolution that is neither "WxH" nor a known alias, a bad range, wrong
// field count).
std::optional<STREAM_CAPS> FindStreamCaps(std::string_view capabilityText, std::string_view codecName);

}  // namespace norvane
