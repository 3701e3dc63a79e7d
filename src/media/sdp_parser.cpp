/*
 * Parses a DESCRIBE reply's SDP body one CRLF-terminated line at a time. Each line's prefix is
 * matched case-insensitively and the line goes to a helper that fills the slot of the current
 * media kind. The latest m= line sets currentKind_, so later c=, a=control and a=rtpmap lines
 * apply to that section. Lines at session level, or under a media type with no slot, are checked
 * but not stored. If any helper returns false, the whole parse fails, and each Parse starts from
 * an empty description.
 */
#include "media/sdp_parser.h"

#include "base/param_value.h"
#include "media/rtsp_text.h"

namespace norvane {

using namespace rtsp_text;

MediaDescription* SdpDescription::Media(std::uint32_t kind) {
    if (kind < kMediaKindVideo || kind > kMediaKindData)
        return nullptr;
    // Kinds 1..3 map to indexes 0..2; for example, audio (2) is media[1].
    return &media[kind - 1];
}

const MediaDescription* SdpDescription::Media(std::uint32_t kind) const {
    return const_cast<SdpDescription*>(this)->Media(kind);
}

bool CSDPResponseParser::Parse(std::string_view body) {
    description_ = SdpDescription{};
    currentKind_ = kMediaKindNone;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find("\r\n", start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view line = body.substr(start, end - start);
        // A last line without CRLF ends at the body's end and moves start past it, which ends the
        // loop.
        start = end + 2;

        // Only the prefix test uses the lowered copy; helpers read the original line, so values
        // such as control URLs keep their case.
        const std::string lowered = ToLower(line);
        bool handled = true;
        if (StartsWith(lowered, "m=")) {
            handled = ParseMediaLine(line.substr(2));
        } else if (StartsWith(lowered, "c=in")) {
            handled = ParseConnectionLine(line.substr(2));
        } else if (StartsWith(lowered, "a=control")) {
            handled = ParseControlLine(line, lowered);
        } else if (StartsWith(lowered, "a=rtpmap")) {
            handled = ParseRtpMapLine(line);
        } else if (StartsWith(lowered, "a=fmtp")) {
            handled = ParseFormatLine(line);
        }
        if (!handled)
            return false;
    }
    return true;
}

bool CSDPResponseParser::ParseMediaLine(std::string_view value) {
    if (value.empty())
        return false;
    const auto fields = Split(value, ' ');
    if (fields[0].empty())
        return false;
    const std::string type = ToLower(fields[0]);
    if (type == "video") {
        currentKind_ = kMediaKindVideo;
    } else if (type == "audio") {
        currentKind_ = kMediaKindAudio;
    } else if (type == "metadata" || type == "data" || type == "application") {
        currentKind_ = kMediaKindData;
    } else {
        // An unknown media type clears the kind, so its attribute lines cannot overwrite the
        // previous section's slot.
        currentKind_ = kMediaKindNone;
    }
    MediaDescription* media = description_.Media(currentKind_);
    // A session-level or shortened m= line is accepted without storing anything.
    if (media == nullptr || fields.size() < 3)
        return true;
    // Numbers out of their field's range would be silently truncated into a
    // wrong port or payload type, so they fail the body instead.
    const auto port = LeadingNumber(fields[1], 65535);
    if (!port)
        return false;
    media->port = std::uint16_t(*port);
    media->profile = std::string(fields[2]);
    // For example, "video 0 RTP/AVP 96" gives port 0, profile RTP/AVP and payload type 96; data
    // sections record no payload type.
    if (currentKind_ != kMediaKindData && fields.size() >= 4) {
        const auto payloadType = LeadingNumber(fields[3], 127);
        if (!payloadType)
            return false;
        media->payloadType = std::uint8_t(*payloadType);
    }
    return true;
}

bool CSDPResponseParser::ParseConnectionLine(std::string_view value) {
    const auto fields = Split(value, ' ');
    if (fields.size() < 3 || fields[0] != "IN")
        return false;
    // IPv6 connection lines are accepted but their address is not stored.
    if (fields[1] == "IP6")
        return true;
    if (fields[1] != "IP4")
        return false;
    const std::string_view address = fields[2].substr(0, fields[2].find('/'));
    if (address.empty())
        return false;
    if (MediaDescription* media = description_.Media(currentKind_))
        media->address = std::string(address);
    return true;
}

bool CSDPResponseParser::ParseControlLine(std::string_view line, std::string_view lowered) {
    constexpr std::string_view kPrefix = "a=control:";
    // The lowered line may start "a=control" without its colon, for example "a=controlx"; such a
    // line fails the body.
    if (!StartsWith(lowered, kPrefix))
        return false;
    const std::string_view value = line.substr(kPrefix.size());
    // The control URL goes into the SETUP request line as it stands.
    if (value.empty() || HasControlCharacter(value))
        return false;
    if (MediaDescription* media = description_.Media(currentKind_))
        media->control = std::string(value);
    return true;
}

bool CSDPResponseParser::ParseRtpMapLine(std::string_view line) {
    const std::string value = GetParamValue(line, "a=rtpmap", ":", "\r\n");
    const auto fields = Split(value, ' ');
    // In "96 H264/90000" the second field, "H264/90000", becomes the encoding.
    if (fields.size() < 2)
        return false;
    if (MediaDescription* media = description_.Media(currentKind_))
        media->encoding = std::string(fields[1]);
    return true;
}

bool CSDPResponseParser::ParseFormatLine(std::string_view line) {
    // An fmtp line before any known media section fails the body; audio and data fmtp lines are
    // ignored.
    if (currentKind_ == kMediaKindNone)
        return false;
    if (currentKind_ != kMediaKindVideo)
        return true;

    // sprop-parameter-sets takes precedence: its first two comma-separated parts become SPS and
    // PPS, and both must decode to something.
    const std::string parameterSets = GetParamValue(line, "sprop-parameter-sets", "=", " ;\r\n");
    if (!parameterSets.empty()) {
        const auto parts = Split(parameterSets, ',');
        if (parts.size() < 2)
            return false;
        description_.sps = Base64Decode(parts[0]);
        description_.pps = Base64Decode(parts[1]);
        return !description_.sps.empty() && !description_.pps.empty();
    }
    const std::string config = GetParamValue(line, "config", "=", " ;\r\n");
    if (config.empty())
        return false;
    // A value containing '=' padding is read as Base64, otherwise as hex; a video fmtp line with
    // neither parameter fails the body.
    description_.config = config.find('=') != std::string::npos ? Base64Decode(config) : HexDecode(config);
    return !description_.config.empty();
}

}  // namespace norvane
