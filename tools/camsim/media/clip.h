#pragma once
// Reads the committed clips (tests/data) into access units.

#include <cstdint>
#include <string>
#include <vector>

#include "camsim/media/media_types.h"

namespace camsim {

struct Clip {
    MediaCodec codec = MediaCodec::H264;
    std::vector<AccessUnit> units;
    uint32_t ticksPerUnit = 0;      // RTP clock ticks from one unit to the next
    std::vector<uint8_t> sps, pps;  // first in-band H.264 parameter sets
    std::vector<uint8_t> config;    // MPEG-4 headers in front of the first VOP
};

// Splits a clip held in memory. frameRate is the video rate (ignored for G.711,
// whose units are 20 ms). Throws std::runtime_error when the bytes hold no unit.
Clip ParseClip(const std::vector<uint8_t>& bytes, MediaCodec codec, double frameRate);

// Reads and splits a clip file; throws std::runtime_error on failure.
Clip LoadClip(const std::string& path, MediaCodec codec, double frameRate);

// The clip path for a codec in a data folder: the files tests/data/make_clips.sh
// writes. variant picks the second clip of a codec (the high-profile H.264 clip,
// the restart-marker MJPEG clip); other codecs have one.
std::string DefaultClipFile(MediaCodec codec, bool variant = false);
double DefaultClipFrameRate(MediaCodec codec, bool variant = false);

// Splits Annex B bytes into NAL units (start codes and trailing zeros removed).
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& bytes);

}  // namespace camsim
