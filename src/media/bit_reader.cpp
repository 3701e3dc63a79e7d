/*
 * Pulls fields out of two video headers to get the picture size. CBitReader serves both parsers:
 * it hands out bits and Exp-Golomb codes, can skip H.264 emulation-prevention bytes, and records
 * one overrun flag instead of failing each read. ReadH264PictureSize walks an SPS up to the frame
 * cropping fields. CMP4Parser finds a video object layer start code and reads the layer's width
 * and height.
 */
#include "media/bit_reader.h"

namespace norvane {

CBitReader::CBitReader(const std::uint8_t* data, std::size_t size, bool skipEmulationPrevention)
    : data_(data), size_(data != nullptr ? size : 0), skipEmulationPrevention_(skipEmulationPrevention) {}

bool CBitReader::LoadByte() {
    if (position_ >= size_) {
        overrun_ = true;
        return false;
    }
    std::uint8_t byte = data_[position_++];
    // After two zero bytes a 0x03 is dropped and the run count restarts, so 00 00 03 01 reads as
    // 00 00 01.
    if (skipEmulationPrevention_ && zeroRun_ >= 2 && byte == 0x03) {
        zeroRun_ = 0;
        // A 0x03 that is the last byte leaves nothing to read, which counts as an overrun.
        if (position_ >= size_) {
            overrun_ = true;
            return false;
        }
        byte = data_[position_++];
    }
    zeroRun_ = byte == 0 ? zeroRun_ + 1 : 0;
    current_ = byte;
    bitsLeftInCurrent_ = 8;
    return true;
}

// On overrun the bits already gathered are discarded and 0 is returned. A count above 32 would
// shift the first bits out of the result.
std::uint32_t CBitReader::ReadBits(unsigned count) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (bitsLeftInCurrent_ == 0 && !LoadByte()) {
            return 0;
        }
        --bitsLeftInCurrent_;
        value = (value << 1) | ((current_ >> bitsLeftInCurrent_) & 1u);
    }
    return value;
}

// Skips in chunks of at most 32 bits so that each ReadBits call stays within its limit. Skipping
// stops as soon as an overrun is set.
void CBitReader::SkipBits(std::size_t count) {
    while (count > 0 && !overrun_) {
        const unsigned step = count > 32 ? 32 : static_cast<unsigned>(count);
        ReadBits(step);
        count -= step;
    }
}

// Counts leading zeros up to a 1 bit, then reads that many more bits. Example: 00111 gives two
// zeros, then 11 = 3, so (4 - 1) + 3 = 6.
std::uint32_t CBitReader::ReadUnsignedExpGolomb() {
    unsigned leadingZeros = 0;
    while (!ReadFlag()) {
        // Past the end ReadFlag keeps returning false, so without the overrun test this loop would
        // run on through the 31-zero cap.
        if (overrun_ || ++leadingZeros > 31) {
            overrun_ = true;
            return 0;
        }
    }
    if (leadingZeros == 0) {
        return 0;
    }
    // With at most 31 leading zeros the sum is at most 2^32 - 2, so it fits in 32 bits.
    return ((1u << leadingZeros) - 1u) + ReadBits(leadingZeros);
}

std::int32_t CBitReader::ReadSignedExpGolomb() {
    const std::uint32_t code = ReadUnsignedExpGolomb();
    // 1, 2, 3, 4 ... map to 1, -1, 2, -2 ...
    const auto magnitude = static_cast<std::int64_t>((static_cast<std::uint64_t>(code) + 1) / 2);
    return static_cast<std::int32_t>((code & 1u) != 0 ? magnitude : -magnitude);
}

namespace {

// Profiles whose SPS carries the chroma format, bit depths and scaling lists
// (ITU-T H.264 7.3.2.1.1).
bool HasChromaFormatFields(std::uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// Consumes one scaling list without storing it. Once nextScale becomes 0 the list carries no more
// deltas. Example: lastScale 8 with delta -8 gives (8 - 8 + 512) % 256 = 0, and the loop stops.
void SkipScalingList(CBitReader& reader, unsigned entries) {
    std::int32_t lastScale = 8;
    std::int32_t nextScale = 8;
    for (unsigned j = 0; j < entries && nextScale != 0 && !reader.Overrun(); ++j) {
        const std::int32_t delta = reader.ReadSignedExpGolomb();
        // delta % 256 lies in (-256, 256), so adding 512 keeps the sum positive before the modulo.
        nextScale = (lastScale + delta % 256 + 512) % 256;
        if (nextScale != 0) {
            lastScale = nextScale;
        }
    }
}

// Largest picture dimension we accept from a header; also what the host's
// 16-bit size fields can carry.
constexpr std::uint64_t kMaxDimension = 65535;

}  // namespace

bool ReadH264PictureSize(const std::uint8_t* nalUnit, std::size_t size, PictureSize& pictureSize) {
    // The low five bits of the NAL header are nal_unit_type, and 7 is an SPS. At least one payload
    // byte must follow the header.
    if (nalUnit == nullptr || size < 2 || (nalUnit[0] & 0x1F) != 7) {
        return false;
    }
    CBitReader reader(nalUnit + 1, size - 1, true);
    const std::uint32_t profileIdc = reader.ReadBits(8);
    reader.SkipBits(16);             // constraint flags, level_idc
    reader.ReadUnsignedExpGolomb();  // seq_parameter_set_id

    std::uint32_t chromaFormatIdc = 1;
    bool separateColourPlanes = false;
    if (HasChromaFormatFields(profileIdc)) {
        chromaFormatIdc = reader.ReadUnsignedExpGolomb();
        if (chromaFormatIdc > 3) {
            return false;
        }
        if (chromaFormatIdc == 3) {
            separateColourPlanes = reader.ReadFlag();
        }
        reader.ReadUnsignedExpGolomb();  // bit_depth_luma_minus8
        reader.ReadUnsignedExpGolomb();  // bit_depth_chroma_minus8
        reader.SkipBits(1);              // qpprime_y_zero_transform_bypass_flag
        if (reader.ReadFlag()) {         // seq_scaling_matrix_present_flag
            // There are six 4x4 lists of 16 entries, then two 8x8 lists of 64 entries, or six of
            // them for chroma_format_idc 3.
            const unsigned lists = chromaFormatIdc != 3 ? 8 : 12;
            for (unsigned i = 0; i < lists && !reader.Overrun(); ++i) {
                if (reader.ReadFlag()) {
                    SkipScalingList(reader, i < 6 ? 16 : 64);
                }
            }
        }
    }

    reader.ReadUnsignedExpGolomb();  // log2_max_frame_num_minus4
    const std::uint32_t picOrderCntType = reader.ReadUnsignedExpGolomb();
    if (picOrderCntType == 0) {
        reader.ReadUnsignedExpGolomb();  // log2_max_pic_order_cnt_lsb_minus4
    } else if (picOrderCntType == 1) {
        reader.SkipBits(1);            // delta_pic_order_always_zero_flag
        reader.ReadSignedExpGolomb();  // offset_for_non_ref_pic
        reader.ReadSignedExpGolomb();  // offset_for_top_to_bottom_field
        const std::uint32_t cycleLength = reader.ReadUnsignedExpGolomb();
        if (cycleLength > 255) {
            return false;
        }
        for (std::uint32_t i = 0; i < cycleLength && !reader.Overrun(); ++i) {
            reader.ReadSignedExpGolomb();
        }
    } else if (picOrderCntType != 2) {
        return false;
    }
    reader.ReadUnsignedExpGolomb();  // max_num_ref_frames
    reader.SkipBits(1);              // gaps_in_frame_num_value_allowed_flag

    // The 64-bit width keeps the later multiplications by 16 and 2 from overflowing on hostile
    // values.
    const std::uint64_t widthInMacroblocks = std::uint64_t{reader.ReadUnsignedExpGolomb()} + 1;
    const std::uint64_t heightInMapUnits = std::uint64_t{reader.ReadUnsignedExpGolomb()} + 1;
    const bool frameMbsOnly = reader.ReadFlag();
    if (!frameMbsOnly) {
        reader.SkipBits(1);  // mb_adaptive_frame_field_flag
    }
    reader.SkipBits(1);  // direct_8x8_inference_flag
    std::uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (reader.ReadFlag()) {
        cropLeft = reader.ReadUnsignedExpGolomb();
        cropRight = reader.ReadUnsignedExpGolomb();
        cropTop = reader.ReadUnsignedExpGolomb();
        cropBottom = reader.ReadUnsignedExpGolomb();
    }
    // One check covers every read above, because each read past the end yields zeros and sets the
    // flag.
    if (reader.Overrun()) {
        return false;
    }

    // Example: 1080p in 4:2:0 frame coding has 120 x 68 macroblocks, which is 1920 x 1088. A
    // frame_crop_bottom_offset of 4 times cropUnitY 2 removes 8 rows, which gives 1080.
    const std::uint64_t fieldFactor = frameMbsOnly ? 1 : 2;
    std::uint64_t width = widthInMacroblocks * 16;
    std::uint64_t height = fieldFactor * heightInMapUnits * 16;
    // Crop offsets count in chroma sample units (ITU-T H.264 7.4.2.1.1):
    // two luma samples each way for 4:2:0, and twice that vertically when
    // the picture is coded as fields.
    const std::uint32_t chromaArrayType = separateColourPlanes ? 0 : chromaFormatIdc;
    const std::uint64_t cropUnitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const std::uint64_t cropUnitY = (chromaArrayType == 1 ? 2 : 1) * fieldFactor;
    const std::uint64_t cropWidth = cropUnitX * (cropLeft + cropRight);
    const std::uint64_t cropHeight = cropUnitY * (cropTop + cropBottom);
    // The crop must leave at least one sample each way. This also keeps the subtraction below from
    // wrapping.
    if (cropWidth >= width || cropHeight >= height) {
        return false;
    }
    width -= cropWidth;
    height -= cropHeight;
    if (width > kMaxDimension || height > kMaxDimension) {
        return false;
    }
    pictureSize.width = static_cast<std::uint32_t>(width);
    pictureSize.height = static_cast<std::uint32_t>(height);
    return true;
}

// If data[i + 2] > 1, a start code beginning at i needs that byte to be 1 and one at i + 1 or i +
// 2 needs it to be 0. So three positions are passed at once: i += 2 plus the loop's ++i. A 'from'
// at or past the end returns size.
std::size_t CMP4Parser::FindStartCode(const std::uint8_t* data, std::size_t size, std::size_t from, std::uint8_t code) {
    if (data == nullptr || size < 4) {
        return size;
    }
    for (std::size_t i = from; i + 3 < size; ++i) {
        if (data[i + 2] > 1) {
            i += 2;  // no start code can begin at i, i + 1 or i + 2
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == code) {
            return i;
        }
    }
    return size;
}

bool CMP4Parser::ReadPictureSize(const std::uint8_t* data, std::size_t size, PictureSize& pictureSize) {
    if (data == nullptr) {
        return false;
    }
    constexpr std::uint8_t kVopStartCode = 0xB6;
    std::size_t volStart = size;
    // Only the first start code that is either a VOP or a VOL decides the outcome. A VOP met first
    // means no layer header precedes the picture, and the search fails.
    for (std::size_t i = 0; i + 3 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        const std::uint8_t code = data[i + 3];
        if (code == kVopStartCode) {
            break;
        }
        if (code >= 0x20 && code <= 0x2F) {  // video_object_layer_start_code
            volStart = i + 4;
            break;
        }
    }
    if (volStart >= size) {
        return false;
    }

    // ISO/IEC 14496-2 6.2.3, up to the size fields of a rectangular layer.
    CBitReader reader(data + volStart, size - volStart);
    reader.SkipBits(1 + 8);  // random_accessible_vol, video_object_type_indication
    std::uint32_t versionId = 1;
    if (reader.ReadFlag()) {  // is_object_layer_identifier
        versionId = reader.ReadBits(4);
        reader.SkipBits(3);  // video_object_layer_priority
    }
    if (reader.ReadBits(4) == 15) {  // aspect_ratio_info: extended PAR
        reader.SkipBits(16);
    }
    if (reader.ReadFlag()) {      // vol_control_parameters
        reader.SkipBits(3);       // chroma_format, low_delay
        if (reader.ReadFlag()) {  // vbv_parameters
            // The VBV parameters have fixed widths that include their marker bits, 79 bits in
            // total.
            reader.SkipBits(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
        }
    }
    const std::uint32_t shape = reader.ReadBits(2);
    constexpr std::uint32_t kRectangular = 0;
    constexpr std::uint32_t kGrayscale = 3;
    if (shape == kGrayscale && versionId != 1) {
        reader.SkipBits(4);  // video_object_layer_shape_extension
    }
    reader.SkipBits(1);  // marker
    const std::uint32_t timeIncrementResolution = reader.ReadBits(16);
    reader.SkipBits(1);  // marker
    // A zero resolution is rejected here because the width of fixed_vop_time_increment is derived
    // from it below.
    if (timeIncrementResolution == 0) {
        return false;
    }
    if (reader.ReadFlag()) {  // fixed_vop_rate
        unsigned bits = 1;
        // bits is the number of bits needed for resolution - 1, with a minimum of 1. Resolution
        // 30000 gives 29999 and 15 bits. Resolution 1 gives 1 bit.
        while ((timeIncrementResolution - 1) >> bits) {
            ++bits;
        }
        reader.SkipBits(bits);  // fixed_vop_time_increment
    }
    if (shape != kRectangular) {
        return false;  // only rectangular layers carry a size
    }
    // This is the marker bit before the width field. The skip at the next marker plays the same
    // role for the height.
    reader.SkipBits(1);
    const std::uint32_t width = reader.ReadBits(13);
    reader.SkipBits(1);
    const std::uint32_t height = reader.ReadBits(13);
    if (reader.Overrun() || width == 0 || height == 0 || width > 32000 || height > 32000) {
        return false;
    }
    pictureSize.width = width;
    pictureSize.height = height;
    return true;
}

}  // namespace norvane
