// RTP payloads into one-second audio frames: when a frame is handed over,
// what it holds and how it is labelled, and what sequence gaps, short
// payloads, payload-type changes and a refusing host do to the collection.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/fake_driver.h"
#include "audio/rtp_audio_parser.h"
#include "fennocap/codec_tags.h"
#include "host/host_frames.h"
#include "media/rtp_packet.h"

namespace {

using fennocap::test::FakeDriver;
using norvane::AudioFormat;
using norvane::CBaseRTPAudioParser;
using norvane::CRTPPacket;
using norvane::ipcapture::kCodecG711ALaw;
using norvane::ipcapture::kCodecG711MuLaw;
using Bytes = std::vector<std::uint8_t>;

// One delivered host frame: its bytes are copied out with every label the host frame carries, and
// afterPacket records Collector::packetsFed at delivery, so a test can tell which fed packet
// closed the frame.
struct Frame {
    Bytes data;
    std::uint32_t codec;
    std::uint32_t sampleRate;
    std::uint32_t bitRate;
    std::uint32_t bits;
    std::uint8_t channel;
    bool finished;
    std::size_t afterPacket;  // how many packets had been fed when it came
};

// Records every frame it is offered and answers with accept; a test sets accept to false to make
// the parser see a refused frame.
class Collector : public norvane::IAudioParserClient {
public:
    bool OnAudioFrame(norvane::ipcapture::IHostFrame* frame) override {
        frames.push_back(Frame{Bytes(frame->GetData(), frame->GetData() + frame->GetDataSize()), frame->GetCodec(),
                               frame->GetSampleRate(), frame->GetBitRate(), frame->GetBitsPerSample(),
                               frame->GetChannel(), frame->IsFinished(), packetsFed});
        return accept;
    }
    std::vector<Frame> frames;
    std::size_t packetsFed = 0;
    bool accept = true;
};

// G.711 at 8000 samples per second and 64000 bit/s is 8 bits per sample, so one second of audio is
// 8000 bytes, the size and labels the tests expect on each frame.
AudioFormat G711(std::uint32_t codec) {
    AudioFormat format;
    format.codec = codec;
    format.sampleRate = 8000;
    format.bitRate = 64000;
    return format;
}

// An RTP packet whose payload bytes all hold `fill`.
CRTPPacket Packet(std::uint16_t sequence, std::size_t payloadBytes, std::uint8_t fill = 0x55,
                  std::uint8_t payloadType = 8) {
    // Minimal 12-byte RTP header: 0x80 is version 2 with no padding, extension or CSRC list, the
    // second byte is the payload type with the marker bit clear, then the sequence number in
    // network byte order, a zero timestamp and a fixed SSRC.
    Bytes datagram = {0x80,
                      payloadType,
                      static_cast<std::uint8_t>(sequence >> 8),
                      static_cast<std::uint8_t>(sequence),
                      0,
                      0,
                      0,
                      0,
                      0x12,
                      0x34,
                      0x56,
                      0x78};
    datagram.insert(datagram.end(), payloadBytes, fill);
    CRTPPacket packet;
    // Checked here so a datagram the packet class rejects fails the test where it was built
    // instead of feeding an unparsed packet.
    EXPECT_TRUE(packet.Parse(datagram.data(), datagram.size()));
    return packet;
}

class AudioParser : public ::testing::Test {
protected:
    // Channel 5 is the value every frame reports as its channel; each test starts collecting
    // A-law.
    AudioParser() : parser_(&driver_, 5) {
        driver_.SetFrameFactory(&factory_);
        parser_.SetClient(&collector_);
        parser_.SetFormat(G711(kCodecG711ALaw));
    }
    // Runs after every test, so no frame made along the way, whether accepted, refused or flushed,
    // may be left outstanding.
    ~AudioParser() override { EXPECT_EQ(factory_.Outstanding(), 0u); }

    // Counted before processing, so a frame delivered inside ProcessRTPPacket records the ordinal
    // of the packet that closed it, for example 50 for the fiftieth.
    void Feed(const CRTPPacket& packet) {
        ++collector_.packetsFed;
        parser_.ProcessRTPPacket(packet);
    }
    // `count` packets of `bytes` each, sequence numbers from `first`.
    void FeedRun(std::uint16_t first, std::size_t count, std::size_t bytes, std::uint8_t fill = 0x55) {
        for (std::size_t i = 0; i < count; ++i)
            Feed(Packet(static_cast<std::uint16_t>(first + i), bytes, fill));
    }

    FakeDriver driver_;
    fennocap::host::RecordingFrameFactory factory_;
    Collector collector_;
    CBaseRTPAudioParser parser_;
};

TEST_F(AudioParser, OneSecondOfAudioMakesOneFrameOnThePacketThatCompletesIt) {
    // 49 packets of 160 bytes hold 7840 bytes, 160 short of a frame, so nothing is delivered yet.
    FeedRun(100, 49, 160);
    EXPECT_TRUE(collector_.frames.empty());
    // Sequence 149 is the fiftieth packet and completes 8000 bytes; sequences 150 to 199 bring the
    // next 8000.
    FeedRun(149, 51, 160);
    ASSERT_EQ(collector_.frames.size(), 2u);
    for (const Frame& frame : collector_.frames) {
        EXPECT_EQ(frame.data.size(), 8000u);
        EXPECT_EQ(frame.codec, kCodecG711ALaw);
        EXPECT_EQ(frame.sampleRate, 8000u);
        EXPECT_EQ(frame.bitRate, 64000u);
        EXPECT_EQ(frame.bits, 8u);
        EXPECT_EQ(frame.channel, 5);
        EXPECT_TRUE(frame.finished);
    }
    // 20 ms packets: the frames close on packets 50 and 100, one second apart.
    EXPECT_EQ(collector_.frames[0].afterPacket, 50u);
    EXPECT_EQ(collector_.frames[1].afterPacket, 100u);
    EXPECT_EQ(factory_.AudioFramesCreated(), 2u);
}

TEST_F(AudioParser, CollectionRulesForGapsAndOddPayloads) {
    struct Step {
        std::uint16_t sequence;
        std::size_t bytes;
    };
    struct Row {
        std::vector<Step> steps;
        std::vector<std::size_t> frames;  // sizes handed over
        std::size_t buffered;
        const char* reason;
    };
    // Traced: 1+1+2 keeps only the 2-byte payload; 4000+4001 gives one 8001-byte frame with
    // nothing left; 65535 then 0 continues the run; in the last row 7999 is buffered, 8 is ignored
    // yet continues the run, 10 follows a gap and restarts with its byte ignored, and 11 then
    // brings a full 8000.
    const Row rows[] = {
        {{{1, 1}, {2, 1}, {3, 2}}, {}, 2, "1-byte payloads are ignored, 2 bytes count"},
        {{{1, 4000}, {2, 3998}, {3, 2}}, {8000}, 0, "exactly 8000 bytes make the frame"},
        {{{1, 4000}, {2, 4001}}, {8001}, 0, "an odd size that crosses the second stays whole in the frame"},
        {{{1, 4000}, {3, 100}}, {}, 100, "a lost packet drops the collection; the packet after the gap starts anew"},
        {{{1, 4000}, {1, 100}}, {}, 100, "a repeated packet is a gap too"},
        {{{65535, 4000}, {0, 4000}}, {8000}, 0, "the sequence number wraps"},
        {{{7, 7999}, {8, 1}, {10, 1}, {11, 8000}}, {8000}, 0, "an ignored packet still counts in the sequence"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        // Setting the format empties the buffer, so each row starts from a fresh collection.
        parser_.SetFormat(G711(kCodecG711ALaw));
        collector_.frames.clear();
        for (const Step& step : row.steps)
            Feed(Packet(step.sequence, step.bytes));
        std::vector<std::size_t> sizes;
        for (const Frame& frame : collector_.frames)
            sizes.push_back(frame.data.size());
        EXPECT_EQ(sizes, row.frames);
        EXPECT_EQ(parser_.BufferedBytes(), row.buffered);
    }
}

TEST_F(AudioParser, ARefusedFrameIsLoggedAndCollectionRestarts) {
    collector_.accept = false;
    FeedRun(1, 50, 160);
    ASSERT_EQ(collector_.frames.size(), 1u);
    EXPECT_EQ(driver_.CountContaining(
                  "norvane::CBaseRTPAudioParser::ProcessAudioFrame: Audio-frame processing error, camera 127.0.0.1:80"),
              1u);
    // The next packet is taken as a first packet, whatever its number.
    collector_.accept = true;
    // Sequence 500 does not follow 50, yet no gap is counted; fifty more packets make the second
    // frame, and only the accepted one counts as delivered.
    FeedRun(500, 50, 160);
    EXPECT_EQ(collector_.frames.size(), 2u);
    EXPECT_EQ(parser_.FramesDelivered(), 1u);
}

TEST_F(AudioParser, AHostWithoutMemoryGetsTheAllocationLine) {
    // The factory refuses to make frames, so the full second never reaches the client and is
    // dropped.
    factory_.SetRefuse(true);
    FeedRun(1, 50, 160);
    EXPECT_TRUE(collector_.frames.empty());
    EXPECT_EQ(driver_.CountContaining(
                  "norvane::CBaseRTPAudioParser::ProcessAudioFrame: Unable to allocate  memory for audio frame!"),
              1u);
    EXPECT_EQ(parser_.BufferedBytes(), 0u);
}

TEST_F(AudioParser, AChangeOfStaticPayloadTypeDeliversTheOldAudioAndRelabelsTheNew) {
    // Ten A-law packets buffer 1600 bytes; the first µ-law packet, static type 0 against type 8,
    // hands these over as a short A-law frame, and fifty µ-law packets then fill one 8000-byte
    // µ-law frame.
    FeedRun(1, 10, 160, 0xA1);  // A-law, type 8
    for (std::uint16_t i = 0; i < 50; ++i)
        Feed(Packet(static_cast<std::uint16_t>(11 + i), 160, 0xB2, 0));  // µ-law, type 0
    ASSERT_EQ(collector_.frames.size(), 2u);
    EXPECT_EQ(collector_.frames[0].codec, kCodecG711ALaw);
    EXPECT_EQ(collector_.frames[0].data, Bytes(1600, 0xA1));
    EXPECT_EQ(collector_.frames[1].codec, kCodecG711MuLaw);
    EXPECT_EQ(collector_.frames[1].data, Bytes(8000, 0xB2));
}

TEST_F(AudioParser, FormatsBoundTheFrameAndResetTheCollection) {
    FeedRun(1, 10, 160);
    AudioFormat huge = G711(kCodecG711ALaw);
    huge.sampleRate = 4000000000u;  // what a hostile description could announce
    parser_.SetFormat(huge);
    // Changing the format discards the 1600 bytes collected before it.
    EXPECT_EQ(parser_.BufferedBytes(), 0u);
    // 200 packets of 1200 bytes bring 240000 bytes; with the announced rate, frames close at
    // kMaxFrameBytes instead of at one second, and the remainder stays below that bound.
    FeedRun(20, 200, 1200);
    ASSERT_FALSE(collector_.frames.empty());
    EXPECT_EQ(collector_.frames[0].data.size(), CBaseRTPAudioParser::kMaxFrameBytes);
    EXPECT_LT(parser_.BufferedBytes(), CBaseRTPAudioParser::kMaxFrameBytes);
}

TEST_F(AudioParser, FlushHandsOverThePartSecond) {
    // Seven 160-byte packets buffer 1120 bytes, less than a second.
    FeedRun(1, 7, 160);
    parser_.Flush();
    ASSERT_EQ(collector_.frames.size(), 1u);
    EXPECT_EQ(collector_.frames[0].data.size(), 1120u);
    // With nothing buffered, a second flush delivers no frame.
    parser_.Flush();
    EXPECT_EQ(collector_.frames.size(), 1u);
}

}  // namespace
