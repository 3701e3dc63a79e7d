#pragma once
// RTP and RTCP packets as the emulated device writes them (RFC 3550).

#include <cstdint>
#include <span>
#include <vector>

namespace camsim {

struct RtpHeader {
    uint8_t payloadType = 96;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
};

std::vector<uint8_t> BuildRtpPacket(const RtpHeader& header, std::span<const uint8_t> payload);

// Sender report without report blocks. ntpTime is the 64-bit NTP time stamp.
std::vector<uint8_t> BuildSenderReport(uint32_t ssrc, uint64_t ntpTime, uint32_t rtpTimestamp, uint32_t packetCount,
                                       uint32_t octetCount);
// BYE for one source.
std::vector<uint8_t> BuildBye(uint32_t ssrc);

// The wall clock as an NTP time stamp (seconds since 1900 in the high 32 bits).
uint64_t NtpNow();

}  // namespace camsim
