/*
 * Turns a list of tracks and session options into the SDP text a DESCRIBE answers with, one media
 * block per track, in the order given. BuildSdp writes the session lines and then, for each track,
 * the m=, c= and rtpmap lines, an optional fmtp line from FormatParameters, an optional framerate
 * line and the control line. Every line ends in CRLF.
 */
#include "camsim/media/sdp_builder.h"

#include <cstdio>

#include "camsim/media/rtsp_auth.h"

namespace camsim {

// Two uppercase hex digits per byte, high nibble first: bytes 0x4D 0x40 become "4D40". An empty
// vector gives an empty string.
std::string HexEncode(const std::vector<uint8_t>& bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

namespace {

std::string Bytes(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string FormatParameters(const SdpTrack& track) {
    const std::string pt = std::to_string(track.payloadType);
    if (track.codec == MediaCodec::H264 && track.clip && track.clip->sps.size() >= 4 && !track.clip->pps.empty()) {
        // Bytes 1 to 3 of the SPS, after its NAL header byte, form profile-level-id: an SPS
        // starting 67 42 00 1E gives "42001E". The size check above keeps these reads in range.
        const std::vector<uint8_t> profile(track.clip->sps.begin() + 1, track.clip->sps.begin() + 4);
        return "a=fmtp:" + pt + " packetization-mode=1;profile-level-id=" + HexEncode(profile) +
               ";sprop-parameter-sets=" + Base64Encode(Bytes(track.clip->sps)) + "," +
               Base64Encode(Bytes(track.clip->pps)) + "\r\n";
    }
    if (track.codec == MediaCodec::Mpeg4 && track.clip && !track.clip->config.empty()) {
        return "a=fmtp:" + pt + " profile-level-id=1;config=" + HexEncode(track.clip->config) + "\r\n";
    }
    // Other codecs, and tracks without a clip or without parameter sets, get no fmtp line.
    return {};
}

}  // namespace

std::string BuildSdp(const std::vector<SdpTrack>& tracks, const SdpOptions& options) {
    std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + options.origin + "\r\ns=" + options.sessionName + "\r\nt=0 0\r\n";
    sdp += "a=control:*\r\n";
    // A duration of 12.5 s gives npt=0-12.500; without a duration the range is open-ended.
    if (options.durationSeconds) {
        char range[64];
        std::snprintf(range, sizeof range, "a=range:npt=0-%.3f\r\n", *options.durationSeconds);
        sdp += range;
    } else {
        sdp += "a=range:npt=0-\r\n";
    }
    if (options.malformed)
        sdp += "m=\r\n";  // a media line without a value
    for (const auto& track : tracks) {
        const std::string pt = std::to_string(track.payloadType);
        const bool multicast = !track.multicastGroup.empty();
        // Unicast tracks announce port 0 and address 0.0.0.0. A multicast track names its port,
        // and its group with the TTL after a slash.
        sdp += "m=" + MediaKindName(track.codec) + " " + std::to_string(multicast ? track.multicastPort : 0) +
               " RTP/AVP " + pt + "\r\n";
        sdp += multicast ? "c=IN IP4 " + track.multicastGroup + "/" + std::to_string(track.multicastTtl) + "\r\n"
                         : std::string("c=IN IP4 0.0.0.0\r\n");
        sdp += "a=rtpmap:" + pt + " " + EncodingName(track.codec) + "\r\n";
        sdp += FormatParameters(track);
        // Only 90 kHz codecs get a framerate: ticksPerUnit 3600 gives 90000/3600 = 25.00. The zero
        // check keeps the division defined.
        if (track.clip && ClockRate(track.codec) == 90000 && track.clip->ticksPerUnit > 0) {
            char rate[48];
            std::snprintf(rate, sizeof rate, "a=framerate:%.2f\r\n", 90000.0 / track.clip->ticksPerUnit);
            sdp += rate;
        }
        sdp += "a=control:" + track.control + "\r\n";
    }
    return sdp;
}

}  // namespace camsim
