// Packetizers: the payloads a receiver following RFC 6184, 2435 and 3016
// rebuilds the unit from.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "camsim/media/clip.h"
#include "camsim/media/jpeg_packetizer.h"
#include "camsim/media/packetizer.h"

namespace camsim {
namespace {

// Loads a clip from FENNOCAP_TEST_DATA_DIR with LoadClip.
Clip LoadData(const std::string& name, MediaCodec codec, double rate) {
    return LoadClip(std::string(FENNOCAP_TEST_DATA_DIR) + "/" + name, codec, rate);
}

// The filler byte i * 7 is truncated to 8 bits, so a moved or lost byte shows up in any
// comparison. size must be at least 1, because byte 0 is the header.
std::vector<uint8_t> Nal(uint8_t header, size_t size) {
    std::vector<uint8_t> nal(size);
    nal[0] = header;
    for (size_t i = 1; i < size; ++i)
        nal[i] = static_cast<uint8_t>(i * 7);
    return nal;
}

// A minimal RFC 6184 reader: the NAL units the payloads carry.
std::vector<std::vector<uint8_t>> Depacketize(const std::vector<RtpPayload>& payloads) {
    std::vector<std::vector<uint8_t>> nals;
    for (const auto& p : payloads) {
        const auto& b = p.bytes;
        // The low five bits of the first byte pick the packet kind: 24 aggregates NAL units, 28 is
        // a fragment, and anything else is a whole NAL unit.
        const uint8_t type = b[0] & 0x1F;
        if (type == 24) {
            // After the one-byte header, each aggregated NAL unit is preceded by a two-byte
            // big-endian size. The walk stops when fewer than two bytes are left.
            for (size_t at = 1; at + 2 <= b.size();) {
                const size_t size = (b[at] << 8) | b[at + 1];
                nals.emplace_back(b.begin() + at + 2, b.begin() + at + 2 + size);
                at += 2 + size;
            }
        } else if (type == 28) {
            // The start bit 0x80 in the second byte opens a new NAL unit. Its header is rebuilt
            // from the top three bits of byte 0 and the type bits of byte 1. Later fragments
            // append their bytes after the two header bytes to the last NAL unit.
            if (b[1] & 0x80)
                nals.push_back({static_cast<uint8_t>((b[0] & 0xE0) | (b[1] & 0x1F))});
            nals.back().insert(nals.back().end(), b.begin() + 2, b.end());
        } else {
            // A single NAL unit is carried unchanged, header included.
            nals.push_back(b);
        }
    }
    return nals;
}

TEST(H264Packetizer, ParameterSetsAggregateLargeUnitsFragment) {
    AccessUnit unit;
    // The headers 0x67, 0x68 and 0x65 all carry NRI bits 0x60, with types 7, 8 and 5.
    unit.nalUnits = {Nal(0x67, 20), Nal(0x68, 5), Nal(0x65, 3000)};
    PacketizerOptions options;
    options.maxPayload = 1000;
    const auto payloads = PacketizeH264(unit, options);
    // STAP-A, then 3000 bytes of IDR as FU-A: (3000 - 1) / 998 rounded up = 4 fragments.
    ASSERT_EQ(payloads.size(), 5u);
    EXPECT_EQ(payloads[0].bytes[0], 0x60 | 24) << "STAP-A carries the highest NRI of its units";
    // One header byte, then a two-byte size and 20 bytes, then a two-byte size and 5 bytes: 30
    // bytes in total.
    EXPECT_EQ(payloads[0].bytes.size(), 1 + 2 + 20 + 2 + 5);
    // The first fragment keeps the IDR's NRI bits 0x60 and carries type 28.
    EXPECT_EQ(payloads[1].bytes[0], 0x60 | 28);
    EXPECT_EQ(payloads[1].bytes[1], 0x80 | 5) << "start bit and the original type";
    // A middle fragment sets neither the start bit nor the end bit and keeps type 5.
    EXPECT_EQ(payloads[2].bytes[1], 5);
    EXPECT_EQ(payloads[4].bytes[1], 0x40 | 5) << "end bit";
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_LE(payloads[i].bytes.size(), options.maxPayload);
        // The marker bit is set only on the final payload of the whole access unit, here the last
        // FU-A.
        EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size()) << "marker only on the access unit's last packet";
    }
    EXPECT_EQ(Depacketize(payloads), unit.nalUnits);
}

TEST(H264Packetizer, SingleUnitsWhenTheyFitOrAggregationIsOff) {
    AccessUnit unit;
    // With aggregation off, the SPS and the PPS each go out as a single packet. The 1000-byte
    // slice exactly equals maxPayload.
    unit.nalUnits = {Nal(0x67, 20), Nal(0x68, 5), Nal(0x41, 1000)};
    PacketizerOptions options;
    options.maxPayload = 1000;
    options.aggregateParameterSets = false;
    const auto payloads = PacketizeH264(unit, options);
    ASSERT_EQ(payloads.size(), 3u);
    EXPECT_EQ(payloads[2].bytes, unit.nalUnits[2]) << "a unit of exactly the payload size is not fragmented";
    EXPECT_TRUE(payloads[2].marker);
    EXPECT_EQ(Depacketize(payloads), unit.nalUnits);
}

TEST(H264Packetizer, WholeClipRoundTrips) {
    const Clip clip = LoadData("h264_1920x1080_high.h264", MediaCodec::H264, 25);
    // Default options are used for every unit of the clip, and each unit must come back unchanged.
    for (const auto& unit : clip.units)
        EXPECT_EQ(Depacketize(PacketizeH264(unit, {})), unit.nalUnits);
}

// The eight-byte RTP/JPEG main header. The first byte is skipped, then come a 24-bit fragment
// offset, the type, Q, and the width and height in units of 8 pixels.
struct JpegHeader {
    uint32_t offset;
    uint8_t type, q, width, height;
};

JpegHeader ReadJpegHeader(const std::vector<uint8_t>& p) {
    // The offset is read big-endian from bytes 1 to 3.
    return {uint32_t(p[1] << 16 | p[2] << 8 | p[3]), p[4], p[5], p[6], p[7]};
}

// type and q are the values every packet of the clip must carry. tables selects how quantisation
// tables are sent.
struct JpegCase {
    const char* file;
    JpegTables tables;
    uint8_t type;
    uint8_t q;
    const char* why;
};

void PrintTo(const JpegCase& c, std::ostream* out) {
    *out << c.file << " (" << c.why << ")";
}

class JpegClips : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegClips, HeadersDescribeThePictureAndFragmentsCoverTheScan) {
    const JpegCase& c = GetParam();
    const Clip clip = LoadData(c.file, MediaCodec::Jpeg, 10);
    PacketizerOptions options;
    options.jpegTables = c.tables;
    for (const auto& unit : clip.units) {
        const auto picture = ParseJpegPicture(unit.bytes);
        ASSERT_TRUE(picture);
        const auto payloads = PacketizeJpeg(unit.bytes, options);
        ASSERT_FALSE(payloads.empty());
        std::vector<uint8_t> scan;
        for (size_t i = 0; i < payloads.size(); ++i) {
            const auto& p = payloads[i].bytes;
            const JpegHeader h = ReadJpegHeader(p);
            EXPECT_EQ(h.type, c.type) << c.why;
            EXPECT_EQ(h.q, c.q) << c.why;
            // The picture is 320x240, so the header holds 40 and 30.
            EXPECT_EQ(h.width, 320 / 8);
            EXPECT_EQ(h.height, 240 / 8);
            // Each offset equals the scan bytes collected so far, so the fragments must be in
            // order with no gaps or overlaps.
            EXPECT_EQ(h.offset, scan.size()) << "fragments are contiguous";
            size_t at = 8;
            // Types from 64 up add a four-byte restart header after the main header. It holds the
            // restart interval in bytes 8 and 9, and flags and a count in bytes 10 and 11.
            if (c.type >= 64) {
                EXPECT_EQ((p[8] << 8) | p[9], picture->restartInterval);
                EXPECT_EQ(p[10], 0xFF) << "first and last restart bits, count 0x3FFF";
                at += 4;
            }
            // With Q of 128 or more, the first packet also carries a table header. Its 16-bit
            // length sits at at + 2 and is 64 bytes for each 8-bit table, and the tables follow
            // after four bytes.
            if (c.q >= 128 && i == 0) {
                const size_t length = (p[at + 2] << 8) | p[at + 3];
                EXPECT_EQ(length, 64 * picture->tables.size());
                // Only the first table is compared byte for byte. The length check covers how many
                // tables there are.
                EXPECT_TRUE(std::equal(picture->tables[0].begin(), picture->tables[0].end(), p.begin() + at + 4));
                at += 4 + length;
            }
            scan.insert(scan.end(), p.begin() + at, p.end());
            EXPECT_EQ(payloads[i].marker, i + 1 == payloads.size());
        }
        // The payload bytes, with their headers removed, must join up to exactly the scan range
        // that ParseJpegPicture found.
        EXPECT_EQ(scan,
                  std::vector<uint8_t>(unit.bytes.begin() + picture->scanBegin, unit.bytes.begin() + picture->scanEnd));
        // Only the last byte is checked: the scan must not end with the EOI marker's 0xD9.
        EXPECT_NE(scan.back(), 0xD9) << "EOI is not sent";
    }
}

// Type 65 is type 1 plus the restart flag 64. Q 255 sends the tables in band, while Q 60 lets the
// receiver rebuild IJG quality 60 tables instead of sending them.
INSTANTIATE_TEST_SUITE_P(Committed, JpegClips,
                         testing::Values(JpegCase{"mjpeg_320x240_422.mjpeg", JpegTables::Automatic, 0, 255,
                                                  "the device's own tables: sent in band"},
                                         JpegCase{"mjpeg_320x240_420_restart.mjpeg", JpegTables::Automatic, 65, 60,
                                                  "IJG quality 60 tables travel as Q 60"},
                                         JpegCase{"mjpeg_320x240_420_restart.mjpeg", JpegTables::InBand, 65, 255,
                                                  "in-band tables forced"}));

TEST(JpegTables, QuantisationScalingFollowsRfc2435) {
    // The scale factor is 5000 / Q below 50 and 200 - 2Q from 50 up. Each entry becomes (entry *
    // factor + 50) / 100, clamped to 1..255. At Q 50 the factor is 100, so 16 stays 16.
    const auto q50 = ScaledJpegTables(50);
    EXPECT_EQ(q50[0][0], 16) << "Q 50 is the standard table";
    EXPECT_EQ(q50[1][63], 99);
    EXPECT_EQ(ScaledJpegTables(1)[0][0], 255) << "factor 5000 clamps to 255";
    EXPECT_EQ(ScaledJpegTables(99)[0][63], 2) << "factor 2: (99 * 2 + 50) / 100";
    EXPECT_EQ(ScaledJpegTables(99)[0][0], 1) << "(16 * 2 + 50) / 100 is 0, clamped to 1";
}

// A small baseline JPEG: SOI (0), DQT (2: tables 0 and 1 at 7 and 72), SOF0
// (136: length 138, precision 140, height 141, width 143, components 145, then
// id/sampling/table triples from 146), SOS (155), two scan bytes, EOI.
std::vector<uint8_t> TinyJpeg() {
    // The DQT length 0x84 is 132 = 2 + 2 * (1 + 64). The byte 0x00 that follows selects table 0
    // with 8-bit precision.
    std::vector<uint8_t> b{0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
    b.insert(b.end(), 64, 1);
    // This byte selects table 1 with 8-bit precision.
    b.push_back(0x01);
    b.insert(b.end(), 64, 2);
    // SOF0 with length 17 = 8 + 3 * 3, precision 8, height 16 and width 32. Three components
    // follow: component 1 with sampling 0x22 and table 0, then components 2 and 3 with 0x11 and
    // table 1.
    b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01,
                       0x03, 0x11, 0x01});
    // SOS with length 12 for three components, followed by the spectral selection 0x00 to 0x3F and
    // a zero approximation byte.
    b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    b.insert(b.end(), {0x12, 0x34, 0xFF, 0xD9});
    return b;
}

TEST(JpegPicture, ReadsTheFixture) {
    const auto picture = ParseJpegPicture(TinyJpeg());
    ASSERT_TRUE(picture);
    // Luma sampling of 0x22 gives type 1.
    EXPECT_EQ(picture->type, 1);
    EXPECT_EQ(picture->width, 32);
    EXPECT_EQ(picture->height, 16);
    EXPECT_EQ(picture->tables.size(), 2u);
    // The scan covers only 0x12 0x34. The EOI marker after them is excluded.
    EXPECT_EQ(picture->scanEnd - picture->scanBegin, 2u);
}

TEST(JpegPicture, RefusesWhatRtpJpegCannotCarry) {
    struct Case {
        size_t at;
        std::vector<uint8_t> bytes;  // written over the fixture at `at`
        const char* why;
    };
    // Offset 6 sets the precision nibble of table 0 to 1. Offset 137 turns SOF0 into SOF2. Offset
    // 4 turns the DQT length into 65535.
    const std::vector<Case> cases = {
        {0, {0x00}, "no SOI"},
        {6, {0x10}, "16-bit quantisation table"},
        {137, {0xC2}, "progressive frame header"},
        {147, {0x11}, "4:4:4 sampling"},
        {145, {0x04}, "four components"},
        {141, {0x00, 0x00}, "zero height"},
        {4, {0xFF, 0xFF}, "segment length past the end"},
    };
    for (const auto& c : cases) {
        auto bytes = TinyJpeg();
        // Each case patches a fresh copy of the fixture, so the cases never combine.
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_FALSE(ParseJpegPicture(bytes)) << c.why;
        // Every picture that ParseJpegPicture refuses also makes PacketizeJpeg return no payloads.
        EXPECT_TRUE(PacketizeJpeg(bytes, {}).empty()) << c.why;
    }
    auto truncated = TinyJpeg();
    // Cutting at 140 bytes ends the data right after the SOF0 length field, before its precision
    // byte.
    truncated.resize(140);
    EXPECT_FALSE(ParseJpegPicture(truncated)) << "cut inside the frame header";
}

TEST(SplitPacketizer, Mpeg4VopsAndG711Units) {
    const Clip mpeg4 = LoadData("mpeg4_352x288_25fps.m4v", MediaCodec::Mpeg4, 25);
    auto packetizer = MakePacketizer(MediaCodec::Mpeg4, {});
    // MakePacketizer picks the packetizer by codec. For MPEG-4 the payloads are plain slices of
    // the unit, so joining them gives the unit back.
    const auto payloads = packetizer->Packetize(mpeg4.units[0]);
    std::vector<uint8_t> joined;
    for (const auto& p : payloads)
        joined.insert(joined.end(), p.bytes.begin(), p.bytes.end());
    EXPECT_EQ(joined, mpeg4.units[0].bytes);
    EXPECT_TRUE(payloads.back().marker);
    EXPECT_GT(payloads.size(), 1u) << "the first I-VOP exceeds one packet";

    const Clip alaw = LoadData("g711_alaw_8k.raw", MediaCodec::Pcma, 0);
    // Unit 3 is simply a unit from the middle of the clip. One 160-byte unit fits in a single
    // packet, which carries no marker.
    const auto audio = MakePacketizer(MediaCodec::Pcma, {})->Packetize(alaw.units[3]);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].bytes.size(), 160u);
    EXPECT_FALSE(audio[0].marker);
}

}  // namespace
}  // namespace camsim
