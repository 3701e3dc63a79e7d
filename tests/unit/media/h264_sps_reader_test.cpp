// The SPS picture-size reader: real parameter sets from encoders, synthetic
// ones for the syntax paths encoders here do not produce, and hostile ones.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "depacketizer_support.h"
#include "media/bit_reader.h"

namespace fennocap::test::depack {
namespace {

using norvane::PictureSize;
using norvane::ReadH264PictureSize;

// Reads pairs of hex digits. A trailing odd digit is ignored, and a pair that is not hex makes
// std::stoul throw.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

struct ScalingList {
    unsigned index;                    // 0-5: 4x4 lists, 6 and up: 8x8 lists
    std::vector<std::int64_t> deltas;  // as coded; a delta that makes the next scale 0 ends the list
};

// The defaults give a baseline SPS of 40 x 30 macroblocks, which is 640x480 with no cropping. With
// POC type 2, no further picture order fields are written.
struct SpsFields {
    std::uint32_t profileIdc = 66;
    std::uint32_t levelIdc = 40;
    std::uint32_t spsId = 0;
    std::uint32_t chromaFormatIdc = 1;
    std::vector<ScalingList> scalingLists;  // non-empty: seq_scaling_matrix_present_flag
    std::uint32_t picOrderCntType = 2;
    std::vector<std::int64_t> picOrderCycle;
    std::uint64_t widthInMacroblocks = 40;
    std::uint64_t heightInMapUnits = 30;
    bool frameMbsOnly = true;
    std::optional<std::array<std::uint64_t, 4>> crop;  // left, right, top, bottom
};

// Writes the fields in SPS syntax order, then adds emulation prevention and the 0x67 header. For
// profile_idc 100 and up, it adds chroma format, bit depths of 8 and the scaling matrix block.
Bytes BuildSps(const SpsFields& fields) {
    BitWriter writer;
    writer.Bits(fields.profileIdc, 8).Bits(0, 8).Bits(fields.levelIdc, 8).UnsignedExpGolomb(fields.spsId);
    if (fields.profileIdc >= 100) {
        writer.UnsignedExpGolomb(fields.chromaFormatIdc);
        if (fields.chromaFormatIdc == 3) {
            writer.Bit(false);
        }
        // bit_depth_luma_minus8 and bit_depth_chroma_minus8 are both 0, then
        // qpprime_y_zero_transform_bypass_flag is off.
        writer.UnsignedExpGolomb(0).UnsignedExpGolomb(0).Bit(false);
        writer.Bit(!fields.scalingLists.empty());
        if (!fields.scalingLists.empty()) {
            // 4:4:4 has twelve lists and other formats eight. Indices with no ScalingList are
            // written as "not present". If two entries share an index, the last one wins.
            const unsigned lists = fields.chromaFormatIdc == 3 ? 12 : 8;
            for (unsigned i = 0; i < lists; ++i) {
                const ScalingList* list = nullptr;
                for (const ScalingList& candidate : fields.scalingLists) {
                    list = candidate.index == i ? &candidate : list;
                }
                writer.Bit(list != nullptr);
                for (std::size_t j = 0; list != nullptr && j < list->deltas.size(); ++j) {
                    // The deltas are written as se(v) exactly as given, so where a list ends is
                    // decided by the deltas themselves, not by the writer.
                    writer.SignedExpGolomb(list->deltas[j]);
                }
            }
        }
    }
    writer.UnsignedExpGolomb(0);  // log2_max_frame_num_minus4
    writer.UnsignedExpGolomb(fields.picOrderCntType);
    if (fields.picOrderCntType == 0) {
        // log2_max_pic_order_cnt_lsb_minus4 = 2.
        writer.UnsignedExpGolomb(2);
    } else if (fields.picOrderCntType == 1) {
        // This writes delta_pic_order_always_zero_flag off, offset_for_non_ref_pic -2,
        // offset_for_top_to_bottom_field 1 and the cycle length. The cycle length comes from the
        // vector, so 256 entries are written as they stand.
        writer.Bit(false).SignedExpGolomb(-2).SignedExpGolomb(1).UnsignedExpGolomb(fields.picOrderCycle.size());
        for (std::int64_t offset : fields.picOrderCycle) {
            writer.SignedExpGolomb(offset);
        }
    }
    // max_num_ref_frames 1 and gaps_in_frame_num_value_allowed_flag off.
    writer.UnsignedExpGolomb(1).Bit(false);
    // Both sizes are coded minus one. A width of 1 << 31 macroblocks becomes ue(2^31 - 1).
    writer.UnsignedExpGolomb(fields.widthInMacroblocks - 1).UnsignedExpGolomb(fields.heightInMapUnits - 1);
    writer.Bit(fields.frameMbsOnly);
    if (!fields.frameMbsOnly) {
        // mb_adaptive_frame_field_flag is present only when frame_mbs_only_flag is off.
        writer.Bit(false);
    }
    writer.Bit(true);  // direct_8x8_inference_flag
    writer.Bit(fields.crop.has_value());
    if (fields.crop) {
        for (std::uint64_t offset : *fields.crop) {
            writer.UnsignedExpGolomb(offset);
        }
    }
    writer.Bit(false);  // vui_parameters_present_flag
    return Concat({{0x67}, AddEmulationPrevention(writer.Finish())});
}

SpsFields WithCrop(SpsFields fields, std::array<std::uint64_t, 4> crop) {
    fields.crop = crop;
    return fields;
}

struct SpsCase {
    const char* reason;
    Bytes sps;
    std::optional<PictureSize> expected;  // none: must be rejected
};

// Deltas that never bring the scale to 0, so every entry is coded.
std::vector<std::int64_t> Alternating(std::size_t count) {
    std::vector<std::int64_t> deltas;
    for (std::size_t i = 0; i < count; ++i) {
        deltas.push_back(i % 2 == 0 ? -3 : 3);
    }
    return deltas;
}

std::vector<SpsCase> SpsCases() {
    SpsFields high;
    high.profileIdc = 100;
    SpsFields pocCycle;
    pocCycle.picOrderCntType = 1;
    pocCycle.picOrderCycle = {3, -1, 200};
    SpsFields lists = high;
    lists.scalingLists = {
        {0, std::vector<std::int64_t>(16, 1)},  // all 16 entries coded
        {6, Alternating(64)},                   // all 64 entries coded
        {7, {5, -13}},                          // 8 + 5 - 13 = 0 ends the list after two
        {2, {-8}},                              // next scale 0 at once: use the default list
    };
    SpsFields lists444 = lists;
    lists444.chromaFormatIdc = 3;
    lists444.scalingLists.push_back({11, std::vector<std::int64_t>(64, 2)});
    SpsFields escaped;
    escaped.levelIdc = 0;
    // Its width comes to 120 * 16 = 1920. Its 34 map units of field pairs give 34 * 2 * 16 = 1088
    // lines before cropping.
    escaped.spsId = 63;  // level 0 and constraint 0 then ue(63): 00 00 02 needs an escape
    SpsFields interlaced = high;
    interlaced.frameMbsOnly = false;
    interlaced.widthInMacroblocks = 120;
    interlaced.heightInMapUnits = 34;
    SpsFields wide;
    wide.widthInMacroblocks = std::uint64_t{1} << 31;
    SpsFields pocType3;
    pocType3.picOrderCntType = 3;
    SpsFields longCycle;
    longCycle.picOrderCntType = 1;
    longCycle.picOrderCycle = std::vector<std::int64_t>(256, 1);
    SpsFields chroma4 = high;
    chroma4.chromaFormatIdc = 4;

    // Copying the header byte as 0x68, which is NAL type 8, leaves a body that parses as an SPS.
    // Rejection of notSps must therefore come from the type check alone.
    Bytes escapedSps = BuildSps(escaped);
    Bytes notSps = escapedSps;
    notSps[0] = 0x68;
    // 33 leading zeros where the width's exp-Golomb code starts.
    BitWriter overlong;
    // These are baseline fields, SPS id 0, frame-num size 0, POC type 2, one reference frame and
    // gaps off. Then come 33 zero bits and a 1 where pic_width_in_mbs_minus1 would start.
    overlong.Bits(66, 8).Bits(0, 8).Bits(40, 8).UnsignedExpGolomb(0).UnsignedExpGolomb(0).UnsignedExpGolomb(2);
    overlong.UnsignedExpGolomb(1).Bit(false).Bits(0, 33).Bits(1, 1).Bits(0xFFFF, 16);

    // For the built sets: 4:2:0 frame crops step in 2 samples. Left and right 4 each remove 16
    // columns (640 to 624). 160 + 160 removes all 640 columns, and a bottom crop of 240 removes
    // all 480 lines.
    return {
        {"baseline QCIF from an encoder", FromHex("6742c00bd902c4ec0440000003004000000c83c50a92"),
         PictureSize{176, 144}},
        {"main 640x360: 368 coded lines cropped by 8", FromHex("674d401ed900a02ff97011000003000100000300320f162e48"),
         PictureSize{640, 360}},
        {"high 1080p with the scaling matrix flag set",
         FromHex("67640028acb200f0044fcb80880000030008000003019078c19240"), PictureSize{1920, 1080}},
        {"high 1080i: field pictures crop in units of four lines",
         FromHex("67640028acd94078044fde0220000003002000000643e2c5b2c0"), PictureSize{1920, 1080}},
        {"high 4:2:2: vertical crop in single lines", FromHex("677a0028bcd940780227e27011000003000100000300320f183196"),
         PictureSize{1920, 1080}},
        {"high 4:4:4 with scaling matrices: crop in single samples",
         FromHex("67f40028919b280f0044fc4e0220000003002000000641e30632c0"), PictureSize{1920, 1080}},
        {"picture order count type 1 with its offset cycle", BuildSps(pocCycle), PictureSize{640, 480}},
        {"scaling lists coded in full, cut short and defaulted", BuildSps(lists), PictureSize{640, 480}},
        {"4:4:4 has twelve scaling lists", BuildSps(lists444), PictureSize{640, 480}},
        {"emulation-prevention byte before the size fields", escapedSps, PictureSize{640, 480}},
        {"interlaced 4:2:0 crop of 2 field units is 8 lines", BuildSps(WithCrop(interlaced, {0, 0, 0, 2})),
         PictureSize{1920, 1080}},
        {"left and right crop", BuildSps(WithCrop(high, {4, 4, 0, 0})), PictureSize{624, 480}},
        // Hostile or unusable.
        {"crop as wide as the picture", BuildSps(WithCrop(high, {160, 160, 0, 0})), std::nullopt},
        {"crop as tall as the picture", BuildSps(WithCrop(high, {0, 0, 0, 240})), std::nullopt},
        {"width beyond any real picture", BuildSps(wide), std::nullopt},
        {"picture order count type 3 does not exist", BuildSps(pocType3), std::nullopt},
        {"offset cycle longer than 255", BuildSps(longCycle), std::nullopt},
        {"chroma_format_idc 4 does not exist", BuildSps(chroma4), std::nullopt},
        {"exp-Golomb code longer than 32 bits", Concat({{0x67}, overlong.Raw()}), std::nullopt},
        {"a PPS is not an SPS", notSps, std::nullopt},
        {"header byte only", {0x67}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
}

TEST(H264SpsReader, ReadsSizeOrRejects) {
    for (const SpsCase& row : SpsCases()) {
        SCOPED_TRACE(row.reason);
        // 7x7 is a sentinel. A success that leaves the size untouched shows up as a mismatch with
        // the expected size.
        PictureSize size{7, 7};
        const bool read = ReadH264PictureSize(row.sps.data(), row.sps.size(), size);
        ASSERT_EQ(read, row.expected.has_value());
        if (row.expected) {
            EXPECT_EQ(size.width, row.expected->width);
            EXPECT_EQ(size.height, row.expected->height);
        }
    }
}

// A parameter set cut anywhere either fails or, when the cut falls after
// the size fields, still gives the whole set's size: never a wrong size.
TEST(H264SpsReader, TruncatedSetNeverGivesAnotherSize) {
    for (const SpsCase& row : SpsCases()) {
        if (!row.expected) {
            continue;
        }
        SCOPED_TRACE(row.reason);
        bool someCutFailed = false;
        // Every proper prefix is tried, from length 0 up, so the empty cut is always among them. A
        // success on any prefix must give exactly the full set's size.
        for (std::size_t length = 0; length < row.sps.size(); ++length) {
            const Bytes prefix(row.sps.begin(), row.sps.begin() + static_cast<std::ptrdiff_t>(length));
            PictureSize size;
            if (ReadH264PictureSize(prefix.data(), prefix.size(), size)) {
                EXPECT_EQ(size.width, row.expected->width) << "cut at " << length;
                EXPECT_EQ(size.height, row.expected->height) << "cut at " << length;
            } else {
                someCutFailed = true;
            }
        }
        // At least one cut must fail. This shows the reader does not accept a set regardless of
        // how much of it is present.
        EXPECT_TRUE(someCutFailed);
    }
}

}  // namespace
}  // namespace fennocap::test::depack
