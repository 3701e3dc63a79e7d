#pragma once
// The shape of an audio stream and the state of an audio channel, shared by
// the input channels, their RTP parser and the talk-back output.

#include <cstdint>

#include "base/device_info.h"

namespace norvane {

// Reported to the host unchanged.
enum class AudioChannelStatus : uint32_t {
    Stopped = 0,
    Starting = 1,  // device set-up and RTSP connection in progress
    Running = 2,   // stream established; frames are delivered only here
    Stopping = 3,
    Error = 4,
    SignalLost = 5,  // set-up or connection failed, or the stream went silent
};

struct AudioFormat {
    uint32_t codec = 1;  // kCodecG711ALaw, kCodecG711MuLaw, kCodecG726, or 1 for none of these
    uint32_t sampleRate = 0;
    uint32_t bitRate = 0;  // 0 when the session description gives none
    uint8_t bitsPerSample = 8;
    uint8_t stereo = 0;
};

}  // namespace norvane
