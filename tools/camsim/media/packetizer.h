#pragma once
// RTP packetizers: each turns one access unit into the RTP payloads a camera
// would send for it, the marker set on the last one. Sequence numbers, time
// stamps and SSRC are the stream's business (rtp_stream.h).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camsim/media/media_types.h"

namespace camsim {

enum class JpegTables {
    Automatic,  // Q below 128 when the picture's tables are the scaled standard ones, else in band
    InBand,     // always Q 255 with the tables in the first packet of each frame
};

struct PacketizerOptions {
    size_t maxPayload = 1400;            // RTP payload bytes per packet
    bool aggregateParameterSets = true;  // H.264 SPS/PPS travel together in one STAP-A
    JpegTables jpegTables = JpegTables::Automatic;
};

class Packetizer {
public:
    virtual ~Packetizer() = default;
    // Empty when the unit cannot be carried (e.g. a JPEG the payload format cannot describe).
    virtual std::vector<RtpPayload> Packetize(const AccessUnit& unit) = 0;
};

std::unique_ptr<Packetizer> MakePacketizer(MediaCodec codec, const PacketizerOptions& options = {});

// H.264 (RFC 6184, packetization mode 1): single NAL units, STAP-A, FU-A.
std::vector<RtpPayload> PacketizeH264(const AccessUnit& unit, const PacketizerOptions& options);
// MPEG-4 visual elementary stream (RFC 3016): a VOP split at the payload size.
std::vector<RtpPayload> PacketizeSplit(const std::vector<uint8_t>& bytes, size_t maxPayload, bool marker);

}  // namespace camsim
