/*
 * Checks CRTPPacket::Parse on hand-built datagrams: one packet with every optional part, a table
 * of lengths and flag combinations it must accept or reject, and a 65535-byte datagram. Header
 * builds the 12-byte fixed header from its first two bytes, and Concat joins the parts. Each table
 * case first parses a good packet, so a rejected parse is also checked to leave the length,
 * sequence number, CSRCs and extension empty rather than holding the earlier packet's values.
 */
#include "media/rtp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the parts in order into one byte vector.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// V=2, PT 96, sequence 0x1234, time stamp 0x89ABCDEF, SSRC 01 02 03 04.
Bytes Header(std::uint8_t firstByte, std::uint8_t secondByte = 0x60) {
    // Only the first two bytes vary: the first carries version, padding, extension and CSRC count,
    // and the second carries marker and payload type.
    return {firstByte, secondByte, 0x12, 0x34, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0x04};
}

TEST(RtpPacket, ParsesEveryHeaderField) {
    const Bytes packet = Concat({
        Header(0x80 | 0x20 | 0x10 | 0x02, 0x80 | 0x61),    // padding, extension, 2 CSRCs, marker, PT 97
        {0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB},  // CSRC list
        {0xBE, 0xDE, 0x00, 0x01},                          // extension profile, 1 word
        {0xE1, 0xE2, 0xE3, 0xE4},                          // extension data
        {'p', 'a', 'y'},                                   // payload
        {0x00, 0x00, 0x03},                                // 3 bytes of padding
    });
    CRTPPacket rtp;
    ASSERT_TRUE(rtp.Parse(packet.data(), packet.size()));
    EXPECT_EQ(rtp.GetCsrcCount(), 2);
    EXPECT_EQ(rtp.GetCsrcList(), (Bytes{0xAA, 0xAA, 0xAA, 0xAA, 0xBB, 0xBB, 0xBB, 0xBB}));
    EXPECT_TRUE(rtp.GetMarker());
    EXPECT_TRUE(rtp.GetPadding());
    EXPECT_EQ(rtp.GetPayloadType(), 97);
    EXPECT_EQ(rtp.GetSequenceNumber(), 0x1234);
    EXPECT_EQ(rtp.GetTimeStamp(), 0x89ABCDEFu);
    std::uint32_t ssrcValue = rtp.GetSsrc();
    EXPECT_EQ(Bytes(reinterpret_cast<std::uint8_t*>(&ssrcValue), reinterpret_cast<std::uint8_t*>(&ssrcValue) + 4),
              (Bytes{0x01, 0x02, 0x03, 0x04}))
        << "SSRC stays in network byte order";
    EXPECT_EQ(rtp.GetExtensionProfile(), 0xBEDE);
    EXPECT_EQ(rtp.GetExtensionLength(), 1);
    EXPECT_EQ(rtp.GetExtensionData(), (Bytes{0xE1, 0xE2, 0xE3, 0xE4}));
    // 34 bytes minus 12 of header, 8 of CSRCs, 8 of extension and the 3 padding bytes that the
    // last byte counts leave 3 bytes of payload.
    EXPECT_EQ(rtp.GetPayloadLength(), 3u);
    EXPECT_EQ(rtp.GetPayloadBytes(), (Bytes{'p', 'a', 'y'}));
}

// One datagram, whether Parse must accept it, and the payload length expected afterwards, which is
// 0 on rejection.
struct ParseCase {
    const char* reason;
    Bytes packet;
    bool parses;
    std::uint32_t payloadLength;
};

class RtpPacketCases : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RtpPacketCases, AcceptsOrRejects) {
    const ParseCase& c = GetParam();
    CRTPPacket rtp;
    // A packet parsed before must not leak into a failed parse.
    const Bytes earlier = Concat({Header(0x80), {1, 2, 3, 4}});
    ASSERT_TRUE(rtp.Parse(earlier.data(), earlier.size()));
    EXPECT_EQ(rtp.Parse(c.packet.data(), c.packet.size()), c.parses) << c.reason;
    EXPECT_EQ(rtp.GetPayloadLength(), c.payloadLength) << c.reason;
    EXPECT_EQ(rtp.GetPayloadBytes().size(), c.payloadLength) << c.reason;
    if (!c.parses) {
        EXPECT_EQ(rtp.GetSequenceNumber(), 0) << c.reason;
        EXPECT_TRUE(rtp.GetExtensionData().empty()) << c.reason;
        EXPECT_TRUE(rtp.GetCsrcList().empty()) << c.reason;
    }
}

// The padding count is the last byte and includes that byte, and the padding may not reach into
// the header, CSRCs or extension. For example, {0x01} after the header leaves an empty payload,
// {0x02} claims two bytes of one and fails, and 0x05 after a 4-byte extension would overlap it.
// Only version 2 passes. The extension length counts 4-byte words, so a length of 2 needs 8 bytes
// where only 4 are given.
INSTANTIATE_TEST_SUITE_P(
    Table, RtpPacketCases,
    ::testing::Values(
        ParseCase{"empty datagram", {}, false, 0}, ParseCase{"fixed header alone is too short", Header(0x80), false, 0},
        ParseCase{"one payload byte is enough", Concat({Header(0x80), {0x42}}), true, 1},
        ParseCase{"13 bytes, padding bit, last byte 1: empty payload", Concat({Header(0xA0), {0x01}}), true, 0},
        ParseCase{"padding length 0 keeps the last byte as payload", Concat({Header(0xA0), {0x00}}), true, 1},
        ParseCase{"padding longer than what follows the header", Concat({Header(0xA0), {0x02}}), false, 0},
        ParseCase{"padding byte 255 on a short packet", Concat({Header(0xA0), {1, 2, 0xFF}}), false, 0},
        ParseCase{"version 1", Concat({Header(0x40), {1}}), false, 0},
        ParseCase{"version 3", Concat({Header(0xC0), {1}}), false, 0},
        ParseCase{"version 0", Concat({Header(0x00), {1}}), false, 0},
        ParseCase{"CSRC count 15 with 4 bytes present", Concat({Header(0x8F), {1, 2, 3, 4}}), false, 0},
        ParseCase{"CSRC list exactly filling the rest", Concat({Header(0x81), {1, 2, 3, 4}}), false, 0},
        ParseCase{"CSRC list plus one payload byte", Concat({Header(0x81), {1, 2, 3, 4, 5}}), true, 1},
        ParseCase{"extension bit with 1 byte after the header", Concat({Header(0x90), {0xBE}}), false, 0},
        ParseCase{"extension header with no data words and no payload", Concat({Header(0x90), {0xBE, 0xDE, 0, 0}}),
                  true, 0},
        ParseCase{"extension length 0xFFFF beyond the datagram", Concat({Header(0x90), {0xBE, 0xDE, 0xFF, 0xFF, 1}}),
                  false, 0},
        ParseCase{"extension one word short", Concat({Header(0x90), {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}}), false, 0},
        ParseCase{"extension after CSRCs runs past the end", Concat({Header(0x91), {1, 2, 3, 4}, {0xBE}}), false, 0},
        ParseCase{"padding eats the extension", Concat({Header(0xB0), {0xBE, 0xDE, 0, 0, 0x05}}), false, 0}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(RtpPacket, ParsesALargePayloadWhole) {
    Bytes packet = Header(0x80);
    // The 12 header bytes stay, and 65523 payload bytes of 0x5A follow; with no padding bit, every
    // one counts as payload.
    packet.resize(65535, 0x5A);
    CRTPPacket rtp;
    ASSERT_TRUE(rtp.Parse(packet.data(), packet.size()));
    EXPECT_EQ(rtp.GetPayloadLength(), 65535u - 12u);
}

}  // namespace
}  // namespace norvane
