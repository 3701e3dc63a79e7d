/*
 * Turns a device's parameter replies into a per-stream codec model. ParseCodecModel reads the
 * channel and stream counts of channel 0. For each stream and each offered codec, it reads the
 * frame-rate, quality, bit-rate and key-frame ranges and the resolution choices. Resolutions are
 * named by alias or written as "WxH", and alias heights depend on the video standard. Each stream
 * collects codec records plus a merged set of encodings, resolutions and frame rates.
 * BuildStreamCapabilityText prints a stream's records back as one text.
 */
#include "control/codec_model.h"

#include <array>
#include <cstdio>
#include <optional>

#include "base/param_value.h"

namespace norvane {
namespace {

// One alias with its width and two heights: one used for video standard 0 and one for any other
// standard.
struct AliasRow {
    const char* name;
    uint32_t width;
    uint32_t palHeight;
    uint32_t ntscHeight;
};

// Looked up in order by exact, case-sensitive name; a row's width is the same under both
// standards.
constexpr std::array<AliasRow, 11> kAliasTable{{
    {"qcif", 176, 144, 120},
    {"cif", 352, 288, 240},
    {"4cif", 704, 576, 480},
    {"qvga", 320, 288, 240},
    {"vga", 640, 576, 480},
    {"d1", 720, 576, 480},
    {"xga", 1024, 768, 768},
    {"hd720", 1280, 720, 720},
    {"sxga", 1280, 1024, 1024},
    {"uxga", 1600, 1200, 1200},
    {"hd1080", 1920, 1080, 1080},
}};

std::optional<uint32_t> ParseDecimal(std::string_view text) {
    // More than ten digits is refused outright. Up to ten digits are summed in 64 bits, so
    // "4294967296" is caught by the UINT32_MAX check instead of wrapping.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// Empty parts are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A count: a plain number, or a query value whose last part is one.
std::optional<uint32_t> ReadCount(std::string_view queryReply, std::string_view listReply, const std::string& key) {
    // The query reply is tried first, and the list reply only when the key is missing or empty
    // there. A value present in the first reply that fails to parse is returned as failure without
    // trying the second.
    for (std::string_view reply : {queryReply, listReply}) {
        std::string value = GetParamValue(reply, key);
        if (value.empty()) {
            continue;
        }
        std::string_view text = value;
        // For example, "int|r|2" reads as 2.
        size_t bar = text.rfind('|');
        if (bar != std::string_view::npos) {
            text = text.substr(bar + 1);
        }
        return ParseDecimal(text);
    }
    return std::nullopt;
}

// The choices of a list value ("type|access|a,b,c"); a value without "|"
// is taken as the choices themselves.
std::vector<std::string_view> ListChoices(std::string_view value) {
    std::vector<std::string_view> parts = Split(value, '|');
    // A value with exactly two parts, such as "a|b", yields no choices, and empty entries between
    // commas are dropped.
    std::string_view choices = parts.size() >= 3 ? parts[2] : (parts.size() == 1 ? parts[0] : std::string_view());
    std::vector<std::string_view> result;
    if (choices.empty()) {
        return result;
    }
    for (std::string_view choice : Split(choices, ',')) {
        if (!choice.empty()) {
            result.push_back(choice);
        }
    }
    return result;
}

// A range value ("type|access|min|max"); counts only when min < max.
std::optional<STREAM_RANGE> ReadRange(std::string_view value) {
    std::vector<std::string_view> parts = Split(value, '|');
    if (parts.size() < 4) {
        return std::nullopt;
    }
    auto minimum = ParseDecimal(parts[2]);
    auto maximum = ParseDecimal(parts[3]);
    // Equal bounds are refused too, so "int|r|5|5" counts as no range.
    if (!minimum || !maximum || *minimum >= *maximum) {
        return std::nullopt;
    }
    return STREAM_RANGE{*minimum, *maximum};
}

// These keys form the parameter names, as in "VideoCodec.Ch0.St0.h264.maxfps"; an unknown encoding
// falls back to "mjpeg".
const char* CodecKey(uint32_t encoding) {
    switch (encoding) {
        case kEncodingH264:
            return "h264";
        case kEncodingMPEG4:
            return "mpeg4";
        default:
            return "mjpeg";
    }
}

std::string ResolutionText(uint32_t width, uint32_t height) {
    char text[32];
    std::snprintf(text, sizeof(text), "%ux%u", width, height);
    return text;
}

}  // namespace

bool ResolveAlias(std::string_view alias, uint32_t videoStandard, uint32_t& width, uint32_t& height) {
    for (const AliasRow& row : kAliasTable) {
        if (alias == row.name) {
            width = row.width;
            height = videoStandard == 0 ? row.palHeight : row.ntscHeight;
            return true;
        }
    }
    return false;
}

// Aliases are checked before "WxH". Each side must be 1 to 65535, so "640x480" gives 640 by 480,
// while "0x480" or "640x" fails.
bool ResolveResolution(std::string_view text, uint32_t videoStandard, uint32_t& width, uint32_t& height) {
    if (ResolveAlias(text, videoStandard, width, height)) {
        return true;
    }
    size_t x = text.find('x');
    if (x == std::string_view::npos) {
        return false;
    }
    auto parsedWidth = ParseDecimal(text.substr(0, x));
    auto parsedHeight = ParseDecimal(text.substr(x + 1));
    if (!parsedWidth || !parsedHeight || *parsedWidth == 0 || *parsedHeight == 0 || *parsedWidth > 65535 ||
        *parsedHeight > 65535) {
        return false;
    }
    width = *parsedWidth;
    height = *parsedHeight;
    return true;
}

uint32_t SeriesFromResolutionValue(std::string_view value) {
    // These are substring checks, so "hd1080" anywhere wins over "uxga".
    if (value.find("hd1080") != std::string_view::npos) {
        return 1;
    }
    if (value.find("uxga") != std::string_view::npos) {
        return 2;
    }
    if (value.empty()) {
        return 0;
    }
    size_t bar = value.rfind('|');
    // With no "|", the value without its first character is checked. If that tail holds only
    // digits, commas and "x" the result is 3; any other character gives 0.
    std::string_view tail = bar != std::string_view::npos ? value.substr(bar + 1) : value.substr(1);
    for (char c : tail) {
        if (std::string_view("0123456789,x").find(c) == std::string_view::npos) {
            return 0;
        }
    }
    return 3;
}

CodecModelResult ParseCodecModel(std::string_view queryReply, std::string_view listReply, uint32_t videoStandard,
                                 std::vector<StreamCodecModel>& streams) {
    streams.clear();
    // Only the channel count's presence and non-zero value are checked; only channel 0's streams
    // are read further.
    auto channels = ReadCount(queryReply, listReply, "VideoCodec.nbrofchannel");
    if (!channels || *channels == 0) {
        return CodecModelResult::kMalformed;
    }
    auto streamCount = ReadCount(queryReply, listReply, "VideoCodec.Ch0.nbrofstream");
    if (!streamCount || *streamCount == 0) {
        return CodecModelResult::kMalformed;
    }
    // Streams beyond kMaxStreams are ignored.
    uint32_t count = *streamCount < kMaxStreams ? *streamCount : kMaxStreams;

    for (uint32_t index = 0; index < count; ++index) {
        StreamCodecModel stream;
        char prefixText[48];
        std::snprintf(prefixText, sizeof(prefixText), "VideoCodec.Ch0.St%u.", index);
        const std::string prefix = prefixText;
        std::vector<std::string_view> offered;
        std::string standardValue = GetParamValue(queryReply, prefix + "standard");
        offered = ListChoices(standardValue);

        // Codecs are tried in the fixed order H.264, MPEG-4, MJPEG, so records follow that order
        // whatever order the reply lists them in.
        for (uint32_t encoding : {kEncodingH264, kEncodingMPEG4, kEncodingMJPEG}) {
            const std::string codec = CodecKey(encoding);
            bool isOffered = false;
            for (std::string_view name : offered) {
                // The match is exact and case-sensitive, so "MJPEG" in the reply does not match
                // the key "mjpeg".
                isOffered = isOffered || name == codec;
            }
            if (!isOffered) {
                continue;
            }
            const std::string codecPrefix = prefix + codec + ".";
            CodecRecord record;
            record.encoding = encoding;
            std::optional<STREAM_RANGE> frameRate = ReadRange(GetParamValue(queryReply, codecPrefix + "maxfps"));
            std::optional<STREAM_RANGE> quality;
            // MJPEG reads no bit-rate or key-frame parameters, so these start as present {0,0}
            // ranges and the all-ranges check below does not reject it.
            std::optional<STREAM_RANGE> bitRate = STREAM_RANGE{0, 0};
            std::optional<STREAM_RANGE> keyFrames = STREAM_RANGE{0, 0};
            if (encoding == kEncodingMJPEG) {
                quality = ReadRange(GetParamValue(queryReply, codecPrefix + "quality"));
            } else {
                quality = ReadRange(GetParamValue(queryReply, codecPrefix + "qvalue"));
                bitRate = ReadRange(GetParamValue(queryReply, codecPrefix + "maxbitrate"));
                keyFrames = ReadRange(GetParamValue(queryReply, codecPrefix + "pcount"));
            }
            if (!frameRate || !quality || !bitRate || !keyFrames) {
                continue;  // a codec counts only when every range does
            }
            record.caps.quality = *quality;
            record.caps.frameRate = *frameRate;
            record.caps.bitRate = *bitRate;
            record.caps.keyFrameInterval = *keyFrames;

            std::string resolutionValue = GetParamValue(queryReply, codecPrefix + "resolution");
            for (std::string_view choice : ListChoices(resolutionValue)) {
                uint32_t width = 0;
                uint32_t height = 0;
                if (!ResolveResolution(choice, videoStandard, width, height)) {
                    // One unreadable choice ends the whole parse at once, leaving streams holding
                    // only the streams finished so far.
                    return CodecModelResult::kBadResolution;
                }
                // The record keeps the choice's own text, such as "cif", while the stream's set
                // gets the "WxH" text and a frame rate of 0.
                record.caps.resolutions.push_back({width, height, std::string(choice)});
                stream.set.resolutions.insert({width, height, ResolutionText(width, height), 0});
            }
            // A codec with no resolution choices is dropped and adds nothing to the stream's
            // encodings or frame rates.
            if (record.caps.resolutions.empty()) {
                continue;
            }
            stream.set.encodings.insert(encoding);
            // Every whole rate from max(1, minimum) up to the maximum, capped at kMaxFrameRate, is
            // added; a 1-30 range adds 1 through 30 when the cap is at least 30.
            uint32_t highest = frameRate->maximum < kMaxFrameRate ? frameRate->maximum : kMaxFrameRate;
            for (uint32_t rate = frameRate->minimum < 1 ? 1 : frameRate->minimum; rate <= highest; ++rate) {
                stream.set.frameRates.insert(rate);
            }
            stream.codecs.push_back(std::move(record));
        }
        // A stream is added even without any usable codec, so on success streams.size() equals
        // count.
        streams.push_back(std::move(stream));
    }
    return CodecModelResult::kOk;
}

// For each codec it writes the key followed by "(res,...;quality;fps;bitrate;keyframes)", each
// range as "min-max", with codecs separated by a space. For example:
// "h264(cif,4cif;1-100;1-30;64-8000;1-150)".
std::string BuildStreamCapabilityText(const StreamCodecModel& stream) {
    std::string text;
    for (const CodecRecord& record : stream.codecs) {
        if (record.caps.resolutions.empty()) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += CodecKey(record.encoding);
        text += '(';
        for (size_t i = 0; i < record.caps.resolutions.size(); ++i) {
            if (i != 0) {
                text += ',';
            }
            text += record.caps.resolutions[i].text;
        }
        char ranges[128];
        const STREAM_CAPS& caps = record.caps;
        std::snprintf(ranges, sizeof(ranges), ";%u-%u;%u-%u;%u-%u;%u-%u", caps.quality.minimum, caps.quality.maximum,
                      caps.frameRate.minimum, caps.frameRate.maximum, caps.bitRate.minimum, caps.bitRate.maximum,
                      caps.keyFrameInterval.minimum, caps.keyFrameInterval.maximum);
        text += ranges;
        text += ')';
    }
    return text;
}

}  // namespace norvane
