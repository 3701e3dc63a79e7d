/*
 * Turns raw elementary-stream bytes into a Clip, which is a list of access units plus the RTP tick
 * step between them. ParseClip picks a splitter by codec. H.264 groups Annex B NAL units into
 * pictures, JPEG walks marker segments to cut whole pictures, MPEG-4 cuts one unit per VOP, and
 * G.711 cuts fixed 160-byte chunks. ParseClip then rejects a clip with no units and derives
 * ticksPerUnit from the codec clock and frame rate unless the splitter already set it. LoadClip
 * reads a whole file into memory and passes it to ParseClip.
 */
#include "camsim/media/clip.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace camsim {
namespace {

// Offset of the next 00 00 01 at or after from, or size when there is none.
size_t FindStartCode(const std::vector<uint8_t>& bytes, size_t from) {
    // The i + 2 bound keeps all three bytes in range, so input shorter than three bytes skips the
    // loop and returns size.
    for (size_t i = from; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            return i;
    }
    return bytes.size();
}

bool IsVcl(uint8_t type) {
    // Values 1 to 5 are the coded-slice NAL types, and 5 is an IDR slice.
    return type >= 1 && type <= 5;
}

// A slice whose first_mb_in_slice is 0 starts a new picture; ue(v) codes 0 as
// a single '1' bit, so the top bit of the first byte after the header tells.
bool StartsPicture(const std::vector<uint8_t>& nal) {
    // nal[0] & 0x1F is nal_unit_type, and nal[1] is the first byte of the slice header.
    return nal.size() > 1 && IsVcl(nal[0] & 0x1F) && (nal[1] & 0x80) != 0;
}

Clip SplitH264(const std::vector<uint8_t>& bytes) {
    Clip clip;
    AccessUnit current;
    bool currentHasVcl = false;
    // Units without a slice are discarded, so trailing SEI or parameter sets after the last slice
    // never form a unit of their own.
    auto flush = [&] {
        if (currentHasVcl)
            clip.units.push_back(std::move(current));
        current = AccessUnit{};
        currentHasVcl = false;
    };
    for (auto& nal : SplitAnnexB(bytes)) {
        const uint8_t type = nal[0] & 0x1F;
        // These types open a unit only once the current one already holds a slice. For SPS, PPS,
        // IDR, P, the SPS and PPS do not flush, the IDR marks VCL, and the P slice (first_mb 0)
        // flushes a key unit of SPS, PPS and IDR.
        const bool opensUnit = type == 9 || type == 7 || type == 8 || type == 6 || StartsPicture(nal);
        if (currentHasVcl && opensUnit)
            flush();
        // Only the first SPS and PPS are kept. The copy must happen before nal is moved into the
        // unit below.
        if (type == 7 && clip.sps.empty())
            clip.sps = nal;
        if (type == 8 && clip.pps.empty())
            clip.pps = nal;
        if (type == 5)
            current.key = true;
        if (IsVcl(type))
            currentHasVcl = true;
        current.nalUnits.push_back(std::move(nal));
    }
    flush();
    return clip;
}

// Whole JPEG pictures, found by walking their marker segments so that FF D9
// inside a segment is not taken for the end of a picture.
Clip SplitJpeg(const std::vector<uint8_t>& bytes) {
    Clip clip;
    size_t pos = 0;
    // Bytes are skipped one at a time until an FF D8 start-of-image marker is found.
    while (pos + 4 <= bytes.size()) {
        if (bytes[pos] != 0xFF || bytes[pos + 1] != 0xD8) {
            ++pos;
            continue;
        }
        const size_t start = pos;
        size_t at = pos + 2;
        bool complete = false;
        while (at + 2 <= bytes.size()) {
            // Any non-marker byte between segments fails the whole clip, including pictures
            // already split.
            if (bytes[at] != 0xFF)
                throw std::runtime_error("JPEG clip: marker expected");
            const uint8_t marker = bytes[at + 1];
            if (marker == 0xFF) {
                ++at;
                continue;
            }
            if (marker == 0xD9) {
                at += 2;
                complete = true;
                break;
            }
            // TEM and RST0 to RST7 are standalone markers with no length field.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
                at += 2;
                continue;
            }
            if (at + 4 > bytes.size())
                break;
            // The big-endian length counts its own two bytes but not the marker, so a length of
            // 0x0011 moves at by 19.
            const size_t length = (size_t(bytes[at + 2]) << 8) | bytes[at + 3];
            at += 2 + length;
            if (marker == 0xDA) {
                // Entropy-coded data: stuffed FF 00 and restart markers belong to it.
                while (at + 1 < bytes.size() &&
                       !(bytes[at] == 0xFF && bytes[at + 1] != 0 && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7))) {
                    ++at;
                }
            }
        }
        // A truncated last picture ends the scan, and the pictures before it are still returned.
        if (!complete)
            break;
        AccessUnit unit;
        unit.bytes.assign(bytes.begin() + start, bytes.begin() + at);
        unit.key = true;
        clip.units.push_back(std::move(unit));
        // The next SOI search starts right after this picture's EOI.
        pos = at;
    }
    return clip;
}

// One unit per VOP: from the end of the previous VOP (so headers such as
// VOS/VOL or GOV travel with the VOP that follows them) to the next start code
// after this VOP's own.
Clip SplitMpeg4(const std::vector<uint8_t>& bytes) {
    Clip clip;
    size_t unitStart = 0;
    size_t at = FindStartCode(bytes, 0);
    while (at < bytes.size()) {
        // 00 00 01 B6 starts a VOP. Other start codes are stepped over and end up inside the
        // following VOP's unit.
        if (at + 3 < bytes.size() && bytes[at + 3] == 0xB6) {
            // config holds everything before the first VOP's start code, and those same bytes also
            // open the first unit.
            if (clip.config.empty() && clip.units.empty())
                clip.config.assign(bytes.begin(), bytes.begin() + at);
            const size_t end = FindStartCode(bytes, at + 4);
            AccessUnit unit;
            unit.bytes.assign(bytes.begin() + unitStart, bytes.begin() + end);
            // The top two bits of the byte after the VOP start code are vop_coding_type, and 0
            // marks an intra VOP.
            unit.key = at + 4 < bytes.size() && (bytes[at + 4] >> 6) == 0;
            clip.units.push_back(std::move(unit));
            unitStart = end;
            at = end;
        } else {
            at = FindStartCode(bytes, at + 3);
        }
    }
    return clip;
}

Clip SplitG711(const std::vector<uint8_t>& bytes) {
    constexpr size_t kSamplesPer20Ms = 160;
    Clip clip;
    // At 8 kHz with one byte per sample, 160 bytes are 20 ms. A partial chunk at the end is
    // dropped.
    for (size_t at = 0; at + kSamplesPer20Ms <= bytes.size(); at += kSamplesPer20Ms) {
        AccessUnit unit;
        unit.bytes.assign(bytes.begin() + at, bytes.begin() + at + kSamplesPer20Ms);
        unit.key = true;
        clip.units.push_back(std::move(unit));
    }
    // Setting the tick step here makes ParseClip skip the frame-rate derivation.
    clip.ticksPerUnit = kSamplesPer20Ms;
    return clip;
}

}  // namespace

std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& bytes) {
    std::vector<std::vector<uint8_t>> nals;
    size_t at = FindStartCode(bytes, 0);
    // Bytes before the first start code are ignored.
    while (at < bytes.size()) {
        const size_t begin = at + 3;
        const size_t next = FindStartCode(bytes, begin);
        size_t end = next;
        // The zero that precedes a four-byte start code is found by the three-byte search as the
        // tail of the previous NAL, so it is trimmed here.
        while (end > begin && bytes[end - 1] == 0)
            --end;  // trailing_zero_8bits and 4-byte start codes
        // Empty NAL units, such as two start codes back to back, are dropped.
        if (end > begin)
            nals.emplace_back(bytes.begin() + begin, bytes.begin() + end);
        at = next;
    }
    return nals;
}

Clip ParseClip(const std::vector<uint8_t>& bytes, MediaCodec codec, double frameRate) {
    Clip clip;
    switch (codec) {
        case MediaCodec::H264:
            clip = SplitH264(bytes);
            break;
        case MediaCodec::Jpeg:
            clip = SplitJpeg(bytes);
            break;
        case MediaCodec::Mpeg4:
            clip = SplitMpeg4(bytes);
            break;
        case MediaCodec::Pcma:
        case MediaCodec::Pcmu:
            clip = SplitG711(bytes);
            break;
    }
    clip.codec = codec;
    if (clip.units.empty())
        throw std::runtime_error(std::string("clip holds no ") + CodecName(codec) + " unit");
    if (clip.ticksPerUnit == 0) {
        // Written as a negated comparison so that NaN is rejected along with zero and negative
        // rates.
        if (!(frameRate > 0))
            throw std::runtime_error("clip needs a frame rate");
        // If ClockRate returns 90000, a rate of 25 gives 3600 ticks per unit.
        clip.ticksPerUnit = static_cast<uint32_t>(std::lround(ClockRate(codec) / frameRate));
    }
    return clip;
}

Clip LoadClip(const std::string& path, MediaCodec codec, double frameRate) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot open clip " + path);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseClip(bytes, codec, frameRate);
}

std::string DefaultClipFile(MediaCodec codec, bool variant) {
    switch (codec) {
        case MediaCodec::H264:
            return variant ? "h264_1920x1080_high.h264" : "h264_640x360_25fps.h264";
        case MediaCodec::Jpeg:
            return variant ? "mjpeg_320x240_420_restart.mjpeg" : "mjpeg_320x240_422.mjpeg";
        case MediaCodec::Mpeg4:
            return "mpeg4_352x288_25fps.m4v";
        case MediaCodec::Pcma:
            return "g711_alaw_8k.raw";
        case MediaCodec::Pcmu:
            return "g711_ulaw_8k.raw";
    }
    return {};
}

// The rates match the clips DefaultClipFile names. G.711 gives 50 because each unit is 20 ms, and
// the variant flag is unused.
double DefaultClipFrameRate(MediaCodec codec, bool) {
    switch (codec) {
        case MediaCodec::Jpeg:
            return 10;
        case MediaCodec::Pcma:
        case MediaCodec::Pcmu:
            return 50;
        default:
            return 25;
    }
}

}  // namespace camsim
