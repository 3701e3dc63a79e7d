#include "media/rtsp_stream_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

class RecordingUser : public IRTSPStreamParserUser {
public:
    void OnStreamPacket(const CRTPPacket& packet) override { sequences.push_back(packet.GetSequenceNumber()); }
    void OnStreamBye() override { ++byes; }
    std::vector<std::uint16_t> sequences;
    int byes = 0;
};

// A minimal RTP packet: version 2, payload type 96, the given sequence
// number, time stamp 0, SSRC 1, then `payloadBytes` bytes.
Bytes RtpPacket(std::uint16_t sequence, std::size_t payloadBytes = 3) {
    Bytes packet = {0x80, 96, std::uint8_t(sequence >> 8), std::uint8_t(sequence), 0, 0, 0, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < payloadBytes; ++i)
        packet.push_back(std::uint8_t(0x40 + i));
    return packet;
}

Bytes Frame(std::uint8_t channel, const Bytes& data) {
    Bytes frame = {'$', channel, std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// RTCP sender report header (length 6 words) followed by a BYE.
const Bytes kSenderReportAndBye = [] {
    Bytes report = {0x80, 200, 0, 6};
    report.resize(28, 0);
    const Bytes bye = {0x81, 203, 0, 1, 0, 0, 0, 1};
    report.insert(report.end(), bye.begin(), bye.end());
    return report;
}();

// A stream as a server sends it after PLAY: the PLAY reply (holding a '$'
// followed by a foreign channel byte), RTP on channel 2, RTCP on channel 3,
// a frame of an unassigned channel, CRLF before a frame, and a BYE.
const Bytes kStream = Concat({
    Text("RTSP/1.0 200 OK\r\nCSeq: 4\r\nX-Price: $5\r\nSession: 1\r\n\r\n"),
    Frame(2, RtpPacket(100)),
    Frame(3, {0x80, 200, 0, 1, 0, 0, 0, 0}),
    Frame(7, RtpPacket(999)),
    Text("\r\n"),
    Frame(2, RtpPacket(101, 1400)),
    Frame(2, {0x40, 0, 0}),  // not RTP: dropped
    Frame(2, RtpPacket(102, 1)),
    Frame(3, kSenderReportAndBye),
});

TEST(RtspStreamParserTest, SplitsWholeStream) {
    RecordingUser user;
    CRTSPStreamParser parser(&user, 2);
    parser.Feed(kStream.data(), kStream.size());
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{100, 101, 102}));
    EXPECT_EQ(user.byes, 1);
    EXPECT_EQ(parser.BufferedBytes(), 0u);
}

// However TCP cuts the stream, every frame is delivered exactly once, in
// order, after the read that completes it.
TEST(RtspStreamParserTest, SameResultForEverySplitPoint) {
    for (std::size_t cut = 0; cut <= kStream.size(); ++cut) {
        RecordingUser user;
        CRTSPStreamParser parser(&user, 2);
        parser.Feed(kStream.data(), cut);
        parser.Feed(kStream.data() + cut, kStream.size() - cut);
        EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{100, 101, 102})) << "cut at " << cut;
        EXPECT_EQ(user.byes, 1) << "cut at " << cut;
    }
}

TEST(RtspStreamParserTest, ByteByByteFeeding) {
    RecordingUser user;
    CRTSPStreamParser parser(&user, 2);
    for (std::uint8_t byte : kStream)
        parser.Feed(&byte, 1);
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{100, 101, 102}));
    EXPECT_EQ(user.byes, 1);
}

TEST(RtspStreamParserTest, FrameSplitAcrossReadsIsDeliveredAfterSecond) {
    const Bytes frame = Frame(0, RtpPacket(7));
    RecordingUser user;
    CRTSPStreamParser parser(&user, 0);
    parser.Feed(frame.data(), 10);
    EXPECT_TRUE(user.sequences.empty());
    EXPECT_EQ(parser.BufferedBytes(), 10u);
    parser.Feed(frame.data() + 10, frame.size() - 10);
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{7}));
    EXPECT_EQ(parser.BufferedBytes(), 0u);
}

TEST(RtspStreamParserTest, RtcpWalkStopsAtBadHeaders) {
    const struct {
        Bytes rtcp;
        int byes;
        const char* reason;
    } cases[] = {
        {{0x81, 203, 0, 1, 0, 0, 0, 1}, 1, "plain BYE"},
        {{0x81, 203, 0, 2, 0, 0, 0, 1}, 0, "BYE whose length runs past the payload"},
        {{0x40, 200, 0, 0, 0x81, 203, 0, 0}, 0, "walk stops at a version-1 header"},
        {{0x80, 200, 0xff, 0xff, 0x81, 203, 0, 0}, 0, "huge length ends the walk"},
        {{0x81, 203}, 0, "header cut short"},
    };
    for (const auto& c : cases) {
        RecordingUser user;
        CRTSPStreamParser parser(&user, 0);
        const Bytes frame = Frame(1, c.rtcp);
        parser.Feed(frame.data(), frame.size());
        EXPECT_EQ(user.byes, c.byes) << c.reason;
    }
}

// A reader receiving straight into the parser in large reads, as the client
// does: every packet once and in order, only the cut frame kept, and one
// buffer for the whole stream.
TEST(RtspStreamParserTest, LargeReadsIntoTheParserReuseOneBuffer) {
    Bytes stream;
    for (std::uint16_t sequence = 0; sequence < 300; ++sequence) {
        const Bytes frame = Frame(0, RtpPacket(sequence, 1000 + sequence % 500));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    RecordingUser user;
    CRTSPStreamParser parser(&user, 0);
    constexpr std::size_t kRead = 65536;
    const std::uint8_t* firstSpace = nullptr;
    for (std::size_t offset = 0; offset < stream.size(); offset += kRead) {
        const std::size_t length = std::min(kRead, stream.size() - offset);
        std::uint8_t* space = parser.Space(kRead);
        if (firstSpace == nullptr)
            firstSpace = space - parser.BufferedBytes();
        EXPECT_EQ(space - parser.BufferedBytes(), firstSpace) << "the buffer was allocated again";
        std::copy(stream.begin() + std::ptrdiff_t(offset), stream.begin() + std::ptrdiff_t(offset + length), space);
        parser.Commit(length);
        EXPECT_LT(parser.BufferedBytes(), 1504u + 16) << "more than the cut frame kept";
    }
    ASSERT_EQ(user.sequences.size(), 300u);
    for (std::uint16_t sequence = 0; sequence < 300; ++sequence)
        EXPECT_EQ(user.sequences[sequence], sequence);
    EXPECT_EQ(parser.BufferedBytes(), 0u);
}

// The biggest frame the length field allows must still be reassembled, and
// nothing larger than one frame plus one read stays buffered.
TEST(RtspStreamParserTest, LargestFrameAndBoundedBuffer) {
    const Bytes frame = Frame(0, RtpPacket(5, 65535 - 12));
    RecordingUser user;
    CRTSPStreamParser parser(&user, 0);
    for (std::size_t offset = 0; offset < frame.size(); offset += 8192) {
        const std::size_t length = std::min<std::size_t>(8192, frame.size() - offset);
        parser.Feed(frame.data() + offset, length);
        EXPECT_LE(parser.BufferedBytes(), 65539u);
    }
    EXPECT_EQ(user.sequences, (std::vector<std::uint16_t>{5}));
    const Bytes noise(100000, 'x');
    parser.Feed(noise.data(), noise.size());
    EXPECT_EQ(parser.BufferedBytes(), 0u);
}

}  // namespace
}  // namespace norvane
