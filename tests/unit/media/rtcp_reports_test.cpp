/*
 * Checks the RTCP helpers: how RtcpSequenceState follows sequence numbers through wraps, late
 * packets and restarts; the exact bytes of a receiver report and of a BYE; how the delay since the
 * last report is scaled; and the walk over a compound datagram, which must stop at a packet that
 * overruns the datagram.
 */
#include "media/rtcp_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane {
namespace {

// One sequence of packets, with the highest sequence, wrap total and received count expected after
// it.
struct SequenceCase {
    const char* reason;
    std::vector<std::uint16_t> sequence;
    std::uint16_t highest;
    std::uint32_t wrapAccumulator;
    std::uint32_t received;
};

class RtcpSequenceCases : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RtcpSequenceCases, TracksTheHighestSequence) {
    const SequenceCase& c = GetParam();
    RtcpSequenceState state;
    for (std::uint16_t s : c.sequence)
        state.Update(s);
    EXPECT_EQ(state.highestSequence, c.highest) << c.reason;
    EXPECT_EQ(state.wrapAccumulator, c.wrapAccumulator) << c.reason;
    EXPECT_EQ(state.received, c.received) << c.reason;
}

// Received counts the packets after the first: {10, 11, 12} gives 2. Each wrap adds 65536. A jump
// of 5000 is taken as a restart only when the next packet follows it by one; the restart clears
// the wrap total and counts only from the packet after the jump.
INSTANTIATE_TEST_SUITE_P(
    Table, RtcpSequenceCases,
    ::testing::Values(
        SequenceCase{"in order", {10, 11, 12}, 12, 0, 2},
        SequenceCase{"wrap through zero", {65534, 65535, 0, 1}, 1, 65536, 3},
        SequenceCase{"a small gap is loss, not a restart", {100, 2000}, 2000, 0, 1},
        SequenceCase{"late packet is counted but does not move the highest", {100, 101, 99}, 101, 0, 2},
        SequenceCase{"late packet across the wrap does not add a wrap", {1, 2, 65530}, 2, 0, 2},
        SequenceCase{"jump of 5000 alone is not believed", {100, 5100}, 100, 0, 0},
        SequenceCase{"jump of 5000 and its successor restart the bookkeeping", {100, 101, 5101, 5102}, 5102, 0, 1},
        SequenceCase{"restart forgets an earlier wrap", {65535, 0, 5000, 5001}, 5001, 0, 1},
        SequenceCase{"jump then a different jump keeps the old stream", {100, 5100, 9000, 101}, 101, 0, 1}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(RtcpReports, ReceiverReportBytesAfterAWrap) {
    RtcpSequenceState state;
    for (std::uint16_t s : {65534, 65535, 0, 1})
        state.Update(s);

    // versionBits 0x80 come back as the first byte 0x81 once the count of one report block is
    // added.
    RtcpSenderReportEcho echo;
    echo.versionBits = 0x80;
    echo.senderSsrc = {0x11, 0x22, 0x33, 0x44};
    echo.lastSenderReport = {0xA1, 0xA2, 0xA3, 0xA4};
    // After the wrap, ExtendedHighest is 65536 + 1 = 0x00010001; 1000 ms with a known arrival
    // gives the DLSR below.
    const auto report = BuildReceiverReport(echo, {0xDE, 0xAD, 0xBE, 0xEF}, state.ExtendedHighest(), true, 1000);

    const std::array<std::uint8_t, 32> expected = {
        0x81, 201,  0x00, 0x07,  // V=2, one report block, RR, length 7
        0xDE, 0xAD, 0xBE, 0xEF,  // our SSRC
        0x11, 0x22, 0x33, 0x44,  // the sender's SSRC
        0x00, 0x00, 0x00, 0x00,  // fraction and cumulative loss
        0x00, 0x01, 0x00, 0x01,  // extended highest: one wrap, sequence 1
        0x00, 0x00, 0x00, 0x00,  // jitter
        0xA1, 0xA2, 0xA3, 0xA4,  // LSR
        0x00, 0x01, 0x00, 0x00,  // DLSR: 1000 ms = 65536 units of 1/65536 s
    };
    EXPECT_EQ(report, expected);
}

TEST(RtcpReports, DelaySinceLastReport) {
    RtcpSenderReportEcho echo;
    auto dlsr = [&](bool known, std::uint32_t ms) {
        const auto r = BuildReceiverReport(echo, {}, 0, known, ms);
        // The DLSR is the last four bytes of the report, read big-endian.
        return (std::uint32_t{r[28]} << 24) | (std::uint32_t{r[29]} << 16) | (std::uint32_t{r[30]} << 8) | r[31];
    };
    EXPECT_EQ(dlsr(false, 1234), 0u) << "no arrival time known";
    EXPECT_EQ(dlsr(true, 0), 0u);
    EXPECT_EQ(dlsr(true, 15), 983u) << "15 ms x 65.536 = 983.04, truncated";
    EXPECT_EQ(dlsr(true, 0xFFFFFFFFu), 0xFFFFFFFFu) << "saturates instead of overflowing";
}

TEST(RtcpReports, ByeBytes) {
    EXPECT_EQ(BuildBye(0x80, {1, 2, 3, 4}), (std::array<std::uint8_t, 8>{0x81, 203, 0, 1, 1, 2, 3, 4}));
}

TEST(RtcpReports, WalkVisitsOnlyPacketsInsideTheDatagram) {
    // Length fields count 32-bit words minus one: 1 gives 8 bytes and 0 gives 4, while 9 would
    // need 40 bytes where only 6 remain, so the walk stops before that packet.
    const std::vector<std::uint8_t> compound = {
        0x80, 200, 0x00, 0x01, 1, 2, 3, 4,  // 8-byte packet
        0x81, 203, 0x00, 0x00,              // 4-byte BYE
        0x80, 202, 0x00, 0x09, 9, 9,        // claims 40 bytes, only 6 present
    };
    std::vector<std::pair<int, std::size_t>> seen;
    WalkCompoundRtcp(compound.data(), compound.size(), [&](std::uint8_t type, const std::uint8_t*, std::size_t length) {
        seen.emplace_back(type, length);
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::size_t>>{{200, 8}, {203, 4}}));

    seen.clear();
    // Three bytes cannot hold the 4-byte common header, so the walk reports no packet.
    WalkCompoundRtcp(compound.data(), 3, [&](std::uint8_t type, const std::uint8_t*, std::size_t length) {
        seen.emplace_back(type, length);
    });
    EXPECT_TRUE(seen.empty()) << "fewer than 4 bytes frame nothing";
}

}  // namespace
}  // namespace norvane
