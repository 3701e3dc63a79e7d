/*
 * Builds RTP data packets and the RTCP sender report and BYE packets as big-endian byte vectors,
 * and reads the wall clock as a 64-bit NTP time stamp for the sender report. Each builder starts a
 * fresh vector and appends its fields in wire order through the two put helpers.
 */
#include "camsim/media/rtp_writer.h"

#include <chrono>

namespace camsim {
namespace {

// Big-endian order: 0x1234 is appended as 0x12 and then 0x34.
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    PutU16(out, static_cast<uint16_t>(value >> 16));
    PutU16(out, static_cast<uint16_t>(value));
}

}  // namespace

std::vector<uint8_t> BuildRtpPacket(const RtpHeader& header, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out;
    out.reserve(12 + payload.size());
    // Version 2 with no padding, extension or CSRC entries, so the fixed header is exactly the 12
    // bytes reserved above.
    out.push_back(0x80);
    out.push_back(static_cast<uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F)));
    PutU16(out, header.sequence);
    PutU32(out, header.timestamp);
    PutU32(out, header.ssrc);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<uint8_t> BuildSenderReport(uint32_t ssrc, uint64_t ntpTime, uint32_t rtpTimestamp, uint32_t packetCount,
                                       uint32_t octetCount) {
    // Packet type 200 (sender report) with a report count of zero; the seven words written here
    // make 28 bytes.
    std::vector<uint8_t> out{0x80, 200};
    PutU16(out, 6);  // length in 32-bit words minus one
    PutU32(out, ssrc);
    PutU32(out, static_cast<uint32_t>(ntpTime >> 32));
    PutU32(out, static_cast<uint32_t>(ntpTime));
    PutU32(out, rtpTimestamp);
    PutU32(out, packetCount);
    PutU32(out, octetCount);
    return out;
}

std::vector<uint8_t> BuildBye(uint32_t ssrc) {
    // 0x81 sets a source count of one; with type 203 and length 1 the packet is 8 bytes long.
    std::vector<uint8_t> out{0x81, 203};
    PutU16(out, 1);
    PutU32(out, ssrc);
    return out;
}

uint64_t NtpNow() {
    constexpr uint64_t kUnixToNtpSeconds = 2208988800ULL;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    const uint64_t seconds = static_cast<uint64_t>(micros / 1000000) + kUnixToNtpSeconds;
    // Scales the leftover microseconds to a 32-bit binary fraction: 500000 µs gives 2^31, which is
    // half a second.
    const uint64_t fraction = (static_cast<uint64_t>(micros % 1000000) << 32) / 1000000;
    return (seconds << 32) | fraction;
}

}  // namespace camsim
