#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/base64.h"

namespace norvane {

enum MediaKind : std::uint32_t {
    kMediaKindNone = 0,
    kMediaKindVideo = 1,
    kMediaKindAudio = 2,
    kMediaKindData = 3,  // application, data or metadata
};

// One SDP media section.
struct MediaDescription {
    std::uint16_t port = 0;
    std::string profile;             // e.g. RTP/AVP
    std::uint8_t payloadType = 255;  // 255: none given
    std::string address;             // c= address without its /ttl suffix
    std::string control;             // a=control value
    std::string encoding;            // e.g. H264/90000
};

struct SdpDescription {
    std::array<MediaDescription, 3> media;  // indexed by MediaKind - 1
    ByteString sps;
    ByteString pps;
    ByteString config;

    // Slot of a kind 1..3; nullptr for anything else (session level).
    MediaDescription* Media(std::uint32_t kind);
    const MediaDescription* Media(std::uint32_t kind) const;
};

// Reads the SDP bodies of DESCRIBE replies. Deliberately narrow: lines it
// knows but cannot read fail the whole body, lines it does not know are
// skipped.
class CSDPResponseParser {
public:
    virtual ~CSDPResponseParser() = default;

    bool Parse(std::string_view body);
    const SdpDescription& Description() const { return description_; }

private:
    bool ParseMediaLine(std::string_view value);
    bool ParseConnectionLine(std::string_view value);
    bool ParseControlLine(std::string_view line, std::string_view lowered);
    bool ParseRtpMapLine(std::string_view line);
    bool ParseFormatLine(std::string_view line);

    SdpDescription description_;
    std::uint32_t currentKind_ = kMediaKindNone;
};

}  // namespace norvane
