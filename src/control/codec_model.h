#pragma once

// The codec model of a device: what each stream of its first video channel
// offers (codecs, resolutions, frame rates and the limits of each codec), read
// from the parameter interface's query reply. The query form answers every
// parameter as "type|access|choices" for lists and "type|access|min|max" for
// ranges.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/stream_caps.h"

namespace norvane {

// Encodings as detection numbers them (also their order in every set).
inline constexpr uint32_t kEncodingH264 = 1;
inline constexpr uint32_t kEncodingMPEG4 = 2;
inline constexpr uint32_t kEncodingMJPEG = 3;

// A device stream supports at most three streams per channel.
inline constexpr uint32_t kMaxStreams = 3;
// Frame-rate ranges wider than this are cut: a peer must not make us list
// billions of rates.
inline constexpr uint32_t kMaxFrameRate = 1000;

struct PropertyResolution {
    uint32_t width = 0;
    uint32_t height = 0;
    std::string text;        // "WxH" as the host sees it
    uint32_t frameRate = 0;  // the entry's own rate, 0 = the set's highest

    bool operator<(const PropertyResolution& other) const {
        return width != other.width ? width < other.width : height < other.height;
    }
};

// What one stream offers, as the host is told.
struct StreamPropertySet {
    std::set<uint32_t> encodings;
    std::set<PropertyResolution> resolutions;
    std::set<uint32_t> frameRates;
    uint32_t defaultFrameRate = 0;  // 0 = half the highest rate

    bool Usable() const { return !encodings.empty() && !resolutions.empty() && !frameRates.empty(); }
};

// One codec of one stream: its limits and the resolutions as the device names
// them.
struct CodecRecord {
    uint32_t encoding = 0;
    STREAM_CAPS caps;
};

struct StreamCodecModel {
    std::vector<CodecRecord> codecs;  // in encoding order
    StreamPropertySet set;
};

enum class CodecModelResult {
    kOk,
    kMalformed,      // counts or ranges the parse cannot read
    kBadResolution,  // a resolution that is neither "WxH" nor a known alias
};

// Width and height of a resolution choice: "WxH" or an alias of the table,
// with the PAL (standard 0) or NTSC height. False for anything else.
bool ResolveResolution(std::string_view text, uint32_t videoStandard, uint32_t& width, uint32_t& height);

// The alias table's width and height for `alias`.
bool ResolveAlias(std::string_view alias, uint32_t videoStandard, uint32_t& width, uint32_t& height);

// Series from a resolution value: 1 "hd1080" family, 2 "uxga" family, 3 plain
// "WxH" lists, else 0.
uint32_t SeriesFromResolutionValue(std::string_view value);

// Parses the first channel's streams (at most kMaxStreams) from the query
// reply; counts missing there are read from the list reply.
CodecModelResult ParseCodecModel(std::string_view queryReply, std::string_view listReply, uint32_t videoStandard,
                                 std::vector<StreamCodecModel>& streams);

// The stream capability text of one stream: "h264(...) mpeg4(...) mjpeg(...)".
std::string BuildStreamCapabilityText(const StreamCodecModel& stream);

}  // namespace norvane
