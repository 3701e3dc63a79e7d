#include "media/rtcp_reports.h"

namespace norvane {
namespace {

constexpr std::uint32_t kMaxDropout = 3000;
constexpr std::uint32_t kMaxMisorder = 100;
constexpr std::uint32_t kSequenceModulus = 65536;

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

}  // namespace

void RtcpSequenceState::Restart(std::uint16_t sequence) {
    highestSequence = sequence;
    baseSequence = static_cast<std::uint32_t>(sequence) - 1;
    badSequence = kSequenceModulus + 1;
    wrapAccumulator = 0;
    received = 0;
}

void RtcpSequenceState::Update(std::uint16_t sequence) {
    if (!started) {
        started = true;
        Restart(sequence);
        return;
    }
    if (probation != 0) {
        if (sequence == static_cast<std::uint16_t>(highestSequence + 1)) {
            --probation;
            highestSequence = sequence;
            if (probation == 0) {
                Restart(sequence);
                ++received;
            }
        } else {
            probation = 1;
            highestSequence = sequence;
        }
        return;
    }

    const std::uint16_t delta = static_cast<std::uint16_t>(sequence - highestSequence);
    if (delta < kMaxDropout) {
        if (sequence < highestSequence)
            wrapAccumulator += kSequenceModulus;
        highestSequence = sequence;
        ++received;
    } else if (delta > kSequenceModulus - kMaxMisorder) {
        ++received;  // duplicate or reordered
    } else if (sequence == badSequence) {
        // Two sequential packets after a large jump: the sender restarted.
        Restart(sequence);
        ++received;
    } else {
        badSequence = (static_cast<std::uint32_t>(sequence) + 1) % kSequenceModulus;
    }
}

std::array<std::uint8_t, kReceiverReportLength> BuildReceiverReport(const RtcpSenderReportEcho& echo,
                                                                    const std::array<std::uint8_t, 4>& localSsrc,
                                                                    std::uint32_t extendedHighestSequence,
                                                                    bool delayKnown, std::uint32_t delaySinceLastMs) {
    std::array<std::uint8_t, kReceiverReportLength> report{};
    report[0] = static_cast<std::uint8_t>(echo.versionBits | 1);  // one report block
    report[1] = kRtcpReceiverReport;
    report[2] = 0;
    report[3] = 7;  // length in 32-bit words minus one
    for (int i = 0; i < 4; ++i) {
        report[4 + i] = localSsrc[i];
        report[8 + i] = echo.senderSsrc[i];
        report[24 + i] = echo.lastSenderReport[i];
    }
    // Loss fraction, cumulative loss and jitter stay 0: packets are never
    // reordered or waited for here, so there is nothing honest to report.
    PutBigEndian32(report.data() + 16, extendedHighestSequence);
    // DLSR is in units of 1/65536 s.
    std::uint32_t delay = 0;
    if (delayKnown) {
        const double units = static_cast<double>(delaySinceLastMs) * 65.536;
        delay = units >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(units);
    }
    PutBigEndian32(report.data() + 28, delay);
    return report;
}

bool ReadSenderReport(const std::uint8_t* packet, std::size_t length, RtcpSenderReportEcho& echo) {
    // The sender information ends at byte 27; a shorter "report" cannot
    // hold the fields echoed and is ignored rather than read past its end.
    constexpr std::size_t kMinSenderReportLength = 28;
    if (packet == nullptr || length < kMinSenderReportLength || packet[1] != kRtcpSenderReport)
        return false;
    echo.versionBits = packet[0] & 0xC0;
    for (int i = 0; i < 4; ++i) {
        echo.senderSsrc[i] = packet[4 + i];
        echo.lastSenderReport[i] = packet[10 + i];  // middle 32 bits of the NTP time
    }
    return true;
}

std::array<std::uint8_t, kByeLength> BuildBye(std::uint8_t versionBits, const std::array<std::uint8_t, 4>& localSsrc) {
    return {static_cast<std::uint8_t>(versionBits | 1),
            kRtcpBye,
            0,
            1,
            localSsrc[0],
            localSsrc[1],
            localSsrc[2],
            localSsrc[3]};
}

}  // namespace norvane
