#pragma once
// The receiving side's RTCP arithmetic, kept apart from the socket and the
// thread so the exact report bytes can be checked without either.

#include <array>
#include <cstddef>
#include <cstdint>

namespace norvane {

// Sequence-number bookkeeping of RFC 3550 appendix A.1, MAX_DROPOUT 3000 and
// MAX_MISORDER 100. Not thread-safe; the RTCP handler guards it.
struct RtcpSequenceState {
    bool started = false;
    std::uint16_t highestSequence = 0;
    std::uint32_t wrapAccumulator = 0;  // grows by 65536 per wrap
    std::uint32_t baseSequence = 0;
    std::uint32_t badSequence = 0;
    std::uint32_t probation = 0;
    std::uint32_t received = 0;

    void Clear() { *this = RtcpSequenceState{}; }
    void Update(std::uint16_t sequence);
    std::uint32_t ExtendedHighest() const { return wrapAccumulator + highestSequence; }

private:
    void Restart(std::uint16_t sequence);
};

// What a receiver report echoes of the last sender report.
struct RtcpSenderReportEcho {
    std::uint8_t versionBits = 0;  // byte 0 & 0xC0 of the sender report
    std::array<std::uint8_t, 4> senderSsrc{};
    std::array<std::uint8_t, 4> lastSenderReport{};  // middle 32 bits of its NTP time
};

inline constexpr std::size_t kReceiverReportLength = 32;
inline constexpr std::size_t kByeLength = 8;
inline constexpr std::uint8_t kRtcpSenderReport = 200;
inline constexpr std::uint8_t kRtcpReceiverReport = 201;
inline constexpr std::uint8_t kRtcpBye = 203;

// A receiver report with one report block. `delaySinceLastMs` is the time
// since the sender report arrived, or nothing (0) when no report time is known.
std::array<std::uint8_t, kReceiverReportLength> BuildReceiverReport(const RtcpSenderReportEcho& echo,
                                                                    const std::array<std::uint8_t, 4>& localSsrc,
                                                                    std::uint32_t extendedHighestSequence,
                                                                    bool delayKnown, std::uint32_t delaySinceLastMs);

std::array<std::uint8_t, kByeLength> BuildBye(std::uint8_t versionBits, const std::array<std::uint8_t, 4>& localSsrc);

// Takes what a receiver report echoes out of one sender report packet (as
// framed by WalkCompoundRtcp). False for a packet too short to hold the
// sender information.
bool ReadSenderReport(const std::uint8_t* packet, std::size_t length, RtcpSenderReportEcho& echo);

// Walks a compound RTCP datagram and calls `visit(packetType, packet, packetLength)`
// for every packet that lies wholly inside it.
template <typename Visitor>
void WalkCompoundRtcp(const std::uint8_t* bytes, std::size_t length, Visitor&& visit) {
    std::size_t offset = 0;
    while (length - offset >= 4) {
        const std::size_t words = (static_cast<std::size_t>(bytes[offset + 2]) << 8) | bytes[offset + 3];
        const std::size_t packetLength = 4 + 4 * words;
        if (packetLength <= length - offset)
            visit(bytes[offset + 1], bytes + offset, packetLength);
        else
            break;  // nothing after a packet that overruns the datagram can be framed
        offset += packetLength;
    }
}

}  // namespace norvane
