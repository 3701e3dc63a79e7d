// Clip readers: every committed clip splits into the units the streams send,
// and the units put back together are the file.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "camsim/media/clip.h"

namespace camsim {
namespace {

// The path is built from FENNOCAP_TEST_DATA_DIR. A missing file reads as an empty vector, and the
// caller catches that with ASSERT_FALSE.
std::vector<uint8_t> ReadFile(const std::string& name) {
    std::ifstream file(std::string(FENNOCAP_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// These are the expected results for one fixture. ticksPerUnit is the RTP clock step per unit:
// 90000 / 25 = 3600 and 90000 / 10 = 9000 for video, and 160 for a 20 ms unit of 8 kHz audio.
struct ClipCase {
    const char* file;
    MediaCodec codec;
    double frameRate;
    size_t units;
    size_t keyUnits;
    uint32_t ticksPerUnit;
    const char* why;
};

// With this overload gtest prints a parameter by its file name rather than as raw struct bytes.
void PrintTo(const ClipCase& c, std::ostream* out) {
    *out << c.file;
}

class ClipFiles : public testing::TestWithParam<ClipCase> {};

TEST_P(ClipFiles, SplitIntoUnitsThatRebuildTheFile) {
    const ClipCase& c = GetParam();
    const auto bytes = ReadFile(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    const Clip clip = ParseClip(bytes, c.codec, c.frameRate);
    EXPECT_EQ(clip.units.size(), c.units) << c.why;
    size_t keys = 0;
    // key is a bool, so each unit adds 0 or 1 to the count.
    for (const auto& unit : clip.units)
        keys += unit.key;
    EXPECT_EQ(keys, c.keyUnits) << c.why;
    // A stream has to open on a unit a receiver can decode without earlier ones.
    EXPECT_TRUE(clip.units.front().key) << "a stream must open on a key unit";
    EXPECT_EQ(clip.ticksPerUnit, c.ticksPerUnit);

    // H.264 is compared NAL unit by NAL unit after splitting both sides again, because
    // AccessUnitBytes may write start codes of a different length than the file uses.
    if (c.codec == MediaCodec::H264) {
        // Start codes may change length (3 vs 4 bytes), the NAL units may not.
        std::vector<uint8_t> joined;
        for (const auto& unit : clip.units) {
            const auto unitBytes = AccessUnitBytes(unit);
            joined.insert(joined.end(), unitBytes.begin(), unitBytes.end());
        }
        EXPECT_EQ(SplitAnnexB(joined), SplitAnnexB(bytes));
        ASSERT_FALSE(clip.sps.empty());
        // The low five bits of a NAL header give its type: 7 for the SPS and 8 for the PPS.
        EXPECT_EQ(clip.sps[0] & 0x1F, 7);
        EXPECT_EQ(clip.pps[0] & 0x1F, 8);
        for (const auto& unit : clip.units) {
            size_t slices = 0;
            for (const auto& nal : unit.nalUnits)
                slices += (nal[0] & 0x1F) == 1 || (nal[0] & 0x1F) == 5;
            EXPECT_EQ(slices, 1u) << "one picture per access unit";
        }
    } else {
        // For the other codecs a unit is a plain byte range, so joining the ranges in order must
        // give back the exact file.
        std::vector<uint8_t> joined;
        for (const auto& unit : clip.units)
            joined.insert(joined.end(), unit.bytes.begin(), unit.bytes.end());
        EXPECT_EQ(joined, bytes) << c.why;
    }
    if (c.codec == MediaCodec::Mpeg4) {
        // The MPEG-4 configuration must begin with the start code 00 00 01 B0.
        ASSERT_GE(clip.config.size(), 4u);
        EXPECT_EQ(std::vector<uint8_t>(clip.config.begin(), clip.config.begin() + 4),
                  (std::vector<uint8_t>{0, 0, 1, 0xB0}));
    }
}

// For example, the 640x360 clip has 100 units at 25 fps, which is 4 s, with 4 key units. Every
// JPEG unit is a key unit. A-law is passed a frame rate of 0 because its units are fixed 20 ms
// slices.
INSTANTIATE_TEST_SUITE_P(
    Committed, ClipFiles,
    testing::Values(
        ClipCase{"h264_640x360_25fps.h264", MediaCodec::H264, 25, 100, 4, 3600, "4 s, IDR every second"},
        ClipCase{"h264_1920x1080_high.h264", MediaCodec::H264, 25, 8, 2, 3600, "8 frames, IDR every 4"},
        ClipCase{"mjpeg_320x240_422.mjpeg", MediaCodec::Jpeg, 10, 30, 30, 9000, "every picture stands alone"},
        ClipCase{"mjpeg_320x240_420_restart.mjpeg", MediaCodec::Jpeg, 10, 30, 30, 9000, "restart markers inside scans"},
        ClipCase{"mpeg4_352x288_25fps.m4v", MediaCodec::Mpeg4, 25, 100, 4, 3600, "config travels with the first VOP"},
        ClipCase{"g711_alaw_8k.raw", MediaCodec::Pcma, 0, 200, 200, 160, "20 ms per unit"}));

TEST(ClipSplitting, AnnexBStartCodesAndTrailingZeros) {
    // 4-byte start code, NAL, trailing zero, 3-byte start code, NAL, two trailing zeros.
    const std::vector<uint8_t> bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0};
    // The zero bytes after each NAL belong to neither unit, so each NAL ends at 0xAA or 0xBB.
    EXPECT_EQ(SplitAnnexB(bytes), (std::vector<std::vector<uint8_t>>{{0x67, 0xAA}, {0x68, 0xBB}}));
}

TEST(ClipSplitting, SlicesOfOnePictureStayInOneUnit) {
    // first_mb_in_slice 0 (top bit set) opens a picture; a second slice (top bit clear) joins it.
    const std::vector<uint8_t> bytes{0,    0,    1, 0x67, 0x42, 0,    0,    1,    0x68, 0xCE, 0, 0,    1,    0x65,
                                     0x88, 0x01, 0, 0,    1,    0x65, 0x40, 0x02, 0,    0,    1, 0x41, 0x9A, 0x03};
    const Clip clip = ParseClip(bytes, MediaCodec::H264, 25);
    ASSERT_EQ(clip.units.size(), 2u);
    // The first unit holds the SPS, the PPS and both IDR slices: 0x88 opens the picture and 0x40
    // continues it. The slice with header 0x41 and first byte 0x9A starts the second, non-key
    // unit.
    EXPECT_EQ(clip.units[0].nalUnits.size(), 4u);
    EXPECT_TRUE(clip.units[0].key);
    EXPECT_FALSE(clip.units[1].key);
}

TEST(ClipSplitting, RejectsBytesWithoutUnits) {
    // Without any start code there is no NAL unit at all.
    EXPECT_THROW(ParseClip({1, 2, 3, 4}, MediaCodec::H264, 25), std::runtime_error);
    EXPECT_THROW(ParseClip({0xFF, 0xD8, 0xFF, 0xDB, 0x00}, MediaCodec::Jpeg, 10), std::runtime_error)
        << "truncated picture";
    // 100 bytes of A-law at 8000 bytes per second last 12.5 ms, which is less than one 160-byte
    // unit.
    EXPECT_THROW(ParseClip(std::vector<uint8_t>(100, 0xD5), MediaCodec::Pcma, 0), std::runtime_error)
        << "less than 20 ms";
}

}  // namespace
}  // namespace camsim
