/*
 * Maps each MediaCodec to the facts a stream and its SDP need (clock rate, payload type, encoding
 * name, media kind, short codec name) and flattens an access unit into one buffer. Each function
 * is a stateless lookup.
 */
#include "camsim/media/media_types.h"

namespace camsim {

// G.711 audio runs at 8000 Hz. Every other codec uses the 90 kHz video clock, so one 25 fps frame
// advances the time stamp by 90000 / 25 = 3600 ticks.
uint32_t ClockRate(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::Pcma:
        case MediaCodec::Pcmu:
            return 8000;
        default:
            return 90000;
    }
}

uint8_t DefaultPayloadType(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::Pcmu:
            return 0;
        case MediaCodec::Pcma:
            return 8;
        case MediaCodec::Jpeg:
            return 26;
        case MediaCodec::H264:
            return 96;
        case MediaCodec::Mpeg4:
            return 96;
    }
    // Reached only for a value outside the enumerators, which then gets the dynamic type 96.
    return 96;
}

std::string EncodingName(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::H264:
            return "H264/90000";
        case MediaCodec::Jpeg:
            return "JPEG/90000";
        case MediaCodec::Mpeg4:
            return "MP4V-ES/90000";
        case MediaCodec::Pcma:
            return "PCMA/8000";
        case MediaCodec::Pcmu:
            return "PCMU/8000";
    }
    return {};
}

std::string MediaKindName(MediaCodec codec) {
    return codec == MediaCodec::Pcma || codec == MediaCodec::Pcmu ? "audio" : "video";
}

const char* CodecName(MediaCodec codec) {
    switch (codec) {
        case MediaCodec::H264:
            return "h264";
        case MediaCodec::Jpeg:
            return "mjpeg";
        case MediaCodec::Mpeg4:
            return "mpeg4";
        case MediaCodec::Pcma:
            return "alaw";
        case MediaCodec::Pcmu:
            return "ulaw";
    }
    return "";
}

// Units with no NAL list (every codec but H.264) come back as stored. Otherwise each NAL unit gets
// a four-byte start code, so NAL units of 10 and 4 bytes give 4+10+4+4 = 22 bytes.
std::vector<uint8_t> AccessUnitBytes(const AccessUnit& unit) {
    if (unit.nalUnits.empty())
        return unit.bytes;
    std::vector<uint8_t> out;
    for (const auto& nal : unit.nalUnits) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

}  // namespace camsim
