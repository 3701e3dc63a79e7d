#pragma once
// Vocabulary shared by the emulator's clip readers, packetizers and streams.

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

enum class MediaCodec { H264, Jpeg, Mpeg4, Pcma, Pcmu };

// RTP clock rate, static payload type (or 96 for dynamic ones), SDP encoding
// name and media kind ("video" or "audio") of each codec.
uint32_t ClockRate(MediaCodec codec);
uint8_t DefaultPayloadType(MediaCodec codec);
std::string EncodingName(MediaCodec codec);
std::string MediaKindName(MediaCodec codec);
const char* CodecName(MediaCodec codec);

// One unit of a clip as the device would hand it to its packetizer: an H.264
// access unit (its NAL units without start codes), a whole JPEG picture, one
// MPEG-4 VOP with the headers in front of it, or 20 ms of G.711 samples.
struct AccessUnit {
    std::vector<std::vector<uint8_t>> nalUnits;  // H.264 only
    std::vector<uint8_t> bytes;                  // every other codec
    bool key = false;
};

// The bytes of an access unit as one buffer; H.264 units are written in
// Annex B form (00 00 00 01 before each NAL unit).
std::vector<uint8_t> AccessUnitBytes(const AccessUnit& unit);

// One RTP payload and whether it closes its access unit (the marker bit).
struct RtpPayload {
    std::vector<uint8_t> bytes;
    bool marker = false;
};

}  // namespace camsim
