/*
 * Reassembles RTP payloads into Annex B access units. AddPayload routes each packet to
 * single-unit, STAP-A or FU-A handling, and each appends start-code-prefixed units to the frame
 * buffer. PacketDone notes frame ends, and ProcessFrame closes the frame with a delimiter and
 * hands it over. SPS and PPS come in-band or through SetParameterSets and go in front of an IDR
 * that opens an empty frame. Frames are dropped until one shows an SPS near its front.
 */
#include "media/h264_media_parser.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {
namespace {

constexpr std::uint8_t kStartCode[] = {0x00, 0x00, 0x01};
// Access unit delimiter, primary_pic_type 1 (I and P slices).
constexpr std::uint8_t kAccessUnitDelimiter[] = {0x00, 0x00, 0x01, 0x09, 0x30};
// An SPS counts only when it starts this close to the front of the frame.
constexpr std::size_t kSpsSearchWindow = 64;

constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSei = 6;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalAccessUnitDelimiter = 9;
constexpr std::uint8_t kStapA = 24;
constexpr std::uint8_t kFuA = 28;

// The low five bits of a NAL header: 0x65 gives 5, an IDR slice, and 0x7C gives 28, an FU-A
// indicator.
std::uint8_t NalType(std::uint8_t header) {
    return header & 0x1F;
}

// The bounds test comes first, so an offset within two bytes of the end reads nothing and yields
// false.
bool IsStartCodeAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    return offset + 3 <= bytes.size() && bytes[offset] == 0 && bytes[offset + 1] == 0 && bytes[offset + 2] == 1;
}

}  // namespace

CH264RTPMediaParser::CH264RTPMediaParser(IDriver* driver) : CRTPMediaParser(driver) {}

// Back to dropping frames until the next key frame, and to withholding parameter sets from a
// fragmented IDR.
void CH264RTPMediaParser::Reset() {
    CRTPMediaParser::Reset();
    waitingForKeyFrame_ = true;
    noFrameYet_ = true;
}

void CH264RTPMediaParser::SetParameterSets(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
                                           const std::vector<std::uint8_t>& config) {
    (void)config;
    if (sps.empty() || pps.empty()) {
        return;
    }
    PictureSize size;
    if (!ReadH264PictureSize(sps.data(), sps.size(), size)) {
        return;
    }
    // Replaces any earlier pair, in-band ones included, so whichever good pair came last is used.
    sps_ = sps;
    pps_ = pps;
    width_ = size.width;
    height_ = size.height;
}

void CH264RTPMediaParser::InjectParameterSets() {
    // Only at the very front of a frame, so the sets lead the access unit; nothing is added until
    // both are known.
    if (!frame_.empty() || sps_.empty() || pps_.empty()) {
        return;
    }
    AppendNalUnit(sps_.data(), sps_.size());
    AppendNalUnit(pps_.data(), pps_.size());
}

void CH264RTPMediaParser::AppendNalUnit(const std::uint8_t* nalUnit, std::size_t size) {
    AppendToFrame(kStartCode, sizeof(kStartCode));
    AppendToFrame(nalUnit, size);
}

bool CH264RTPMediaParser::AddPayload(const CRTPPacket& packet) {
    const std::uint8_t* payload = packet.GetPayload();
    const std::size_t size = packet.GetPayloadLength();
    if (size == 0 || payload == nullptr) {
        return false;
    }
    const std::uint8_t type = NalType(payload[0]);
    // Types 1 to 23 are whole NAL units; a first byte of 0x78 gives 24 (STAP-A), and 0x7C gives 28
    // (FU-A).
    if (type >= 1 && type <= 23) {
        return AddSingleNalUnit(payload, size);
    }
    if (type == kStapA) {
        return AddAggregationPacket(payload, size);
    }
    if (type == kFuA) {
        return AddFragmentationUnit(payload, size);
    }
    return false;  // STAP-B, MTAP, FU-B and the reserved types need interleaved mode
}

bool CH264RTPMediaParser::AddSingleNalUnit(const std::uint8_t* payload, std::size_t size) {
    // A header byte and at least one more are needed, since the IDR test reads payload[1].
    if (size < 2) {
        return false;
    }
    switch (NalType(payload[0])) {
        case kNalIdr:
            // An IDR slice that lands in an empty frame must open its picture
            // (first_mb_in_slice 0, a leading '1' bit); any other slice means
            // the slices in front of it were lost, and parameter sets put in
            // front of the rest would pass a broken picture off as a key frame.
            if (frame_.empty() && (payload[1] & 0x80) == 0) {
                return false;
            }
            InjectParameterSets();
            break;
        // Dropped, since ProcessFrame appends its own delimiter to every frame.
        case kNalSei:
        case kNalAccessUnitDelimiter:
            return true;
        // In-band sets are stored, not appended; InjectParameterSets puts them in front of the
        // next IDR that opens a frame.
        case kNalSps:
            sps_.assign(payload, payload + size);
            noFrameYet_ = false;
            return true;
        case kNalPps:
            pps_.assign(payload, payload + size);
            noFrameYet_ = false;
            return true;
        default:
            break;
    }
    AppendNalUnit(payload, size);
    return true;
}

bool CH264RTPMediaParser::AddAggregationPacket(const std::uint8_t* payload, std::size_t size) {
    if (size < 4) {
        return false;
    }
    // Offset 1 skips the STAP-A header; each unit follows as a 16-bit big-endian size and its
    // bytes, so 78 00 02 67 42 yields the two-byte unit 67 42.
    std::size_t offset = 1;
    while (offset < size) {
        if (size - offset < 2) {
            return false;  // a size field cut short
        }
        const std::size_t unitSize = (std::size_t{payload[offset]} << 8) | payload[offset + 1];
        offset += 2;
        // Compared against the bytes left, not offset plus size, so the test cannot overflow.
        if (unitSize > size - offset) {
            return false;
        }
        // An empty unit would leave a bare start code in the stream.
        if (unitSize != 0) {
            AppendNalUnit(payload + offset, unitSize);
        }
        offset += unitSize;
    }
    return true;
}

bool CH264RTPMediaParser::AddFragmentationUnit(const std::uint8_t* payload, std::size_t size) {
    if (size < 3) {
        return false;
    }
    // The rebuilt header takes the F and NRI bits from the indicator and the type from the header:
    // indicator 0x7C with header 0x85 gives 0x65, an IDR start.
    const std::uint8_t indicator = payload[0];
    const std::uint8_t header = payload[1];
    // Only the start fragment opens a unit with a start code; later fragments append their bytes
    // straight on.
    if ((header & 0x80) != 0) {
        const std::uint8_t nalHeader = static_cast<std::uint8_t>((indicator & 0xE0) | (header & 0x1F));
        // Unlike a single IDR, no first_mb test is made here.
        if (NalType(nalHeader) == kNalIdr && frame_.empty() && !noFrameYet_) {
            InjectParameterSets();
        }
        AppendToFrame(kStartCode, sizeof(kStartCode));
        AppendToFrame(&nalHeader, 1);
    }
    AppendToFrame(payload + 2, size - 2);
    return true;
}

void CH264RTPMediaParser::PacketDone(const CRTPPacket& packet) {
    // The marker bit ends an access unit.
    if (packet.GetMarker()) {
        noFrameYet_ = false;
    }
}

bool CH264RTPMediaParser::ReadFrameSpsSize(PictureSize& size) const {
    // Only start positions within the first 64 bytes are scanned, but the SPS found may run past
    // them.
    const std::size_t searchEnd = std::min(frame_.size(), kSpsSearchWindow);
    for (std::size_t start = 0; start < searchEnd; ++start) {
        if (!IsStartCodeAt(frame_, start) || start + 3 >= frame_.size() || NalType(frame_[start + 3]) != kNalSps) {
            continue;
        }
        // The SPS runs to the next start code (a NAL unit never contains one).
        const std::size_t unitStart = start + 3;
        // At least the header byte is included; the unit ends at the next 00 00 01 or at the frame
        // end.
        std::size_t unitEnd = unitStart + 1;
        while (unitEnd < frame_.size() && !IsStartCodeAt(frame_, unitEnd)) {
            ++unitEnd;
        }
        return ReadH264PictureSize(frame_.data() + unitStart, unitEnd - unitStart, size);
    }
    return false;
}

void CH264RTPMediaParser::ProcessFrame(std::uint32_t rtpTimeStamp) {
    // Appended before the SPS search, so an SPS that ends the frame stops at the delimiter's start
    // code.
    AppendToFrame(kAccessUnitDelimiter, sizeof(kAccessUnitDelimiter));

    PictureSize size;
    const bool keyFrame = ReadFrameSpsSize(size);
    // Key frames are known only by an SPS near the front, so an IDR without sets counts as a delta
    // frame and is dropped until the first key frame.
    if (keyFrame) {
        width_ = size.width;
        height_ = size.height;
        waitingForKeyFrame_ = false;
    } else if (waitingForKeyFrame_) {
        return;
    }

    HandOverCollectedFrame(keyFrame ? kCodecH264Key : kCodecH264, rtpTimeStamp, keyFrame,
                           "norvane::CH264RTPMediaParser::ProcessFrame");
}

}  // namespace norvane
