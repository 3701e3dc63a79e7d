/*
 * Turns a device's stream capability text into STREAM_CAPS and maps host percentages into device
 * ranges. FindStreamCaps locates a codec's record, and ParseRecord splits that record into the
 * resolution list and four ranges. ParseResolution and ParseRange both rest on ParseNumber, and
 * any malformed part discards the whole record. Defaults gives the ranges assumed before a record
 * was read. ScaleToRange relies on ClampToRange for its last step.
 */
#include "control/stream_caps.h"

#include <array>
#include <cmath>

namespace norvane {
namespace {

// Resolution names devices use instead of "WxH" (PAL heights).
struct ResolutionAlias {
    const char* name;
    uint32_t width;
    uint32_t height;
};
// Matched exactly and case-sensitively against the whole resolution text before the WxH form is
// tried; the alias itself is kept as the text.
constexpr std::array<ResolutionAlias, 11> kAliases{{
    {"qcif", 176, 144},
    {"cif", 352, 288},
    {"4cif", 704, 576},
    {"qvga", 320, 288},
    {"vga", 640, 576},
    {"d1", 720, 576},
    {"xga", 1024, 768},
    {"hd720", 1280, 720},
    {"sxga", 1280, 1024},
    {"uxga", 1600, 1200},
    {"hd1080", 1920, 1080},
}};

// Digits only, no sign, no overflow past 32 bits.
std::optional<uint32_t> ParseNumber(std::string_view text) {
    // More than 10 digits cannot fit in 32 bits, but 10 digits still may not, so the value is
    // built in 64 bits and checked afterwards: "4294967295" passes and "4294967296" fails.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Splits at the first dash: "128-4096" gives {128, 4096}, while "-5" leaves an empty minimum and
// fails. A minimum above the maximum passes through as given.
std::optional<STREAM_RANGE> ParseRange(std::string_view text) {
    const size_t dash = text.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto minimum = ParseNumber(text.substr(0, dash));
    const auto maximum = ParseNumber(text.substr(dash + 1));
    if (!minimum || !maximum)
        return std::nullopt;
    return STREAM_RANGE{*minimum, *maximum};
}

// Only letters and digits are accepted: the text goes back to the device
// inside an update form, where "&" or "=" would add parameters of its own.
std::optional<STREAM_RESOLUTION> ParseResolution(std::string_view text) {
    // Empty text passes this loop, but it matches no alias and has no 'x', so it fails below.
    for (const char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (c < '0' || c > '9'))
            return std::nullopt;
    }
    for (const ResolutionAlias& alias : kAliases) {
        if (text == alias.name)
            return STREAM_RESOLUTION{alias.width, alias.height, std::string(text)};
    }
    // Only a lower-case 'x' separates: "1280x720" gives 1280 by 720, while "1280X720", "x720" and
    // a zero side fail.
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = ParseNumber(text.substr(0, x));
    const auto height = ParseNumber(text.substr(x + 1));
    if (!width || !height || *width == 0 || *height == 0)
        return std::nullopt;
    return STREAM_RESOLUTION{*width, *height, std::string(text)};
}

// Every ';' splits, so exactly five fields must result. "cif,1280x720;1-100;1-30;128-4096;0-127"
// gives two resolutions, then the four ranges in the order of the array below.
std::optional<STREAM_CAPS> ParseRecord(std::string_view record) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t semicolon = record.find(';', start);
        fields.push_back(
            record.substr(start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
        if (semicolon == std::string_view::npos)
            break;
        start = semicolon + 1;
    }
    if (fields.size() != 5)
        return std::nullopt;

    STREAM_CAPS caps;
    size_t resolutionStart = 0;
    for (;;) {
        // An empty item, as from a trailing comma, fails ParseResolution and with it the whole
        // record.
        const size_t comma = fields[0].find(',', resolutionStart);
        const auto resolution = ParseResolution(fields[0].substr(
            resolutionStart, comma == std::string_view::npos ? std::string_view::npos : comma - resolutionStart));
        if (!resolution)
            return std::nullopt;
        caps.resolutions.push_back(*resolution);
        if (comma == std::string_view::npos)
            break;
        resolutionStart = comma + 1;
    }
    // Fields 1 to 4 fill these in this order.
    STREAM_RANGE* const ranges[] = {&caps.quality, &caps.frameRate, &caps.bitRate, &caps.keyFrameInterval};
    for (size_t i = 0; i < 4; ++i) {
        const auto range = ParseRange(fields[i + 1]);
        if (!range)
            return std::nullopt;
        *ranges[i] = *range;
    }
    return caps;
}

}  // namespace

// MJPEG gets no bit rate or key-frame range (0-0) and quality 0-100. The resolution list stays
// empty for every codec.
STREAM_CAPS STREAM_CAPS::Defaults(uint32_t channelCodec) {
    STREAM_CAPS caps;
    caps.frameRate = {1, 30};
    if (channelCodec == kChannelCodecMJPEG) {
        caps.quality = {0, 100};
        caps.bitRate = {0, 0};
        caps.keyFrameInterval = {0, 0};
    } else {
        caps.quality = {1, 255};
        caps.bitRate = {128, 4096};
        caps.keyFrameInterval = {0, 127};
    }
    return caps;
}

// kChannelCodecH264 has no case of its own and takes the default.
const char* ChannelCodecName(uint32_t channelCodec) {
    switch (channelCodec) {
        case kChannelCodecMJPEG:
            return "mjpeg";
        case kChannelCodecMPEG4:
            return "mpeg4";
        default:
            return "h264";
    }
}

// For {1, 255} at 50: the span is 254, and 254 * 49 / 99 = 125.7, which plus 0.5 and truncated
// gives 126, so the result is 127. Percent 1 gives the minimum and 100 gives exactly the maximum.
uint32_t ScaleToRange(const STREAM_RANGE& range, uint32_t percent) {
    if (percent == 0 || range.minimum >= range.maximum)
        return range.minimum;
    const double span = static_cast<double>(range.maximum - range.minimum);
    const double scaled = std::trunc(span * (static_cast<double>(percent) - 1.0) / 99.0 + 0.5);
    // Percentages above 100 would run past the maximum (and past 32 bits).
    if (scaled >= span)
        return range.maximum;
    return ClampToRange(range, range.minimum + static_cast<uint32_t>(scaled));
}

// A range with equal ends returns that value for any input.
uint32_t ClampToRange(const STREAM_RANGE& range, uint32_t value) {
    if (range.minimum > range.maximum)
        return value;
    if (value < range.minimum)
        return range.minimum;
    if (value > range.maximum)
        return range.maximum;
    return value;
}

// The prefix includes '(', so "h264" does not match "h2640(". Only the first match at the text's
// start or after a blank is parsed; when that record is malformed the result is none, with no
// further search. The record ends at the first ')' after the '('.
std::optional<STREAM_CAPS> FindStreamCaps(std::string_view capabilityText, std::string_view codecName) {
    if (codecName.empty())
        return std::nullopt;
    const std::string prefix = std::string(codecName) + "(";
    size_t searchFrom = 0;
    while (searchFrom < capabilityText.size()) {
        const size_t at = capabilityText.find(prefix, searchFrom);
        if (at == std::string_view::npos)
            return std::nullopt;
        // Records are separated by blanks; "xh264(" is not the h264 record.
        if (at != 0 && capabilityText[at - 1] != ' ') {
            searchFrom = at + 1;
            continue;
        }
        const size_t recordStart = at + prefix.size();
        const size_t close = capabilityText.find(')', recordStart);
        if (close == std::string_view::npos)
            return std::nullopt;
        return ParseRecord(capabilityText.substr(recordStart, close - recordStart));
    }
    return std::nullopt;
}

}  // namespace norvane
