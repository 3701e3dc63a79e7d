#pragma once
// The session description a DESCRIBE answers with.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camsim/media/clip.h"

namespace camsim {

struct SdpTrack {
    MediaCodec codec = MediaCodec::H264;
    uint8_t payloadType = 96;
    std::string control;         // "track1", or an absolute URL
    const Clip* clip = nullptr;  // parameter sets and MPEG-4 config come from it
    std::string multicastGroup;  // non-empty: the c= line names the group
    uint16_t multicastPort = 0;
    uint8_t multicastTtl = 1;
};

struct SdpOptions {
    std::string sessionName = "camsim";
    std::string origin = "127.0.0.1";
    std::optional<double> durationSeconds;  // replays announce their length
    bool malformed = false;                 // a body a strict reader must refuse
};

std::string BuildSdp(const std::vector<SdpTrack>& tracks, const SdpOptions& options);

std::string HexEncode(const std::vector<uint8_t>& bytes);

}  // namespace camsim
