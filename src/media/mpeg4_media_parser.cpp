/*
 * Splits MPEG-4 visual RTP payloads into frames. A payload that begins with a visual object
 * sequence header is stored as in-band configuration, and a VOP start code begins a new frame.
 * Data is dropped until the first I-VOP, which is prefixed with the in-band configuration or else
 * the session description's. ProcessFrame reads the picture size from each key frame and hands the
 * buffer over with a key or non-key codec tag.
 */
#include "media/mpeg4_media_parser.h"

#include <cstring>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {
namespace {

constexpr std::uint8_t kVisualObjectSequenceStartCode = 0xB0;
constexpr std::uint8_t kVopStartCode = 0xB6;
// A configuration-only packet without a VOP is short; a long one is taken as
// picture data that happens to start with the sequence header.
constexpr std::size_t kMaxConfigurationOnlyPayload = 64;

bool StartsWithStartCode(const std::uint8_t* data, std::size_t size, std::uint8_t code) {
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

}  // namespace

CMpeg4RTPMediaParser::CMpeg4RTPMediaParser(IDriver* driver) : CRTPMediaParser(driver) {}

void CMpeg4RTPMediaParser::Reset() {
    CRTPMediaParser::Reset();
    waitingForKeyFrame_ = true;
    currentFrameIsKey_ = false;
}

bool CMpeg4RTPMediaParser::AddPayload(const CRTPPacket& packet) {
    const std::uint8_t* payload = packet.GetPayload();
    const std::size_t size = packet.GetPayloadLength();
    if (payload == nullptr) {
        // A null payload is accepted only when its length is zero.
        return size == 0;
    }

    std::size_t dataStart = 0;
    if (size >= 5 && StartsWithStartCode(payload, size, kVisualObjectSequenceStartCode)) {
        // The search starts at offset 4, past the sequence start code; fewer than 8 bytes cannot
        // hold both codes. A position below size is taken as the VOP's offset.
        const std::size_t vop = size >= 8 ? mp4Parser_.FindStartCode(payload, size, 4, kVopStartCode) : size;
        if (vop < size) {
            inBandConfig_.assign(payload, payload + vop);
            dataStart = vop;
        } else if (size < kMaxConfigurationOnlyPayload) {
            inBandConfig_.assign(payload, payload + size);
            return true;
        }
    }

    const std::uint8_t* data = payload + dataStart;
    const std::size_t dataSize = size - dataStart;
    if (dataSize >= 5 && StartsWithStartCode(data, dataSize, kVopStartCode)) {
        // A VOP start discards whatever was collected before it, such as a frame that lost its
        // marker.
        frame_.clear();
        // The top two bits after the start code are the coding type, and 0 is an I-VOP: 0x3F gives
        // 0 (key), while 0x40 gives 1.
        const unsigned vopCodingType = data[4] >> 6;
        if (vopCodingType == 0) {
            const std::vector<std::uint8_t>& config = !inBandConfig_.empty() ? inBandConfig_ : config_;
            AppendToFrame(config.data(), config.size());
            waitingForKeyFrame_ = false;
            currentFrameIsKey_ = true;
        } else {
            currentFrameIsKey_ = false;
        }
    }
    // Continuation packets and non-key VOPs that arrive before the first I-VOP are dropped.
    if (!waitingForKeyFrame_) {
        AppendToFrame(data, dataSize);
    }
    return true;
}

void CMpeg4RTPMediaParser::ProcessFrame(std::uint32_t rtpTimeStamp) {
    const bool keyFrame = currentFrameIsKey_;
    if (keyFrame) {
        PictureSize size;
        // If the size cannot be read, nothing is handed over and the parser waits for the next key
        // frame.
        if (!mp4Parser_.ReadPictureSize(frame_.data(), frame_.size(), size)) {
            Reset();
            return;
        }
        width_ = size.width;
        height_ = size.height;
    }

    // Non-key frames carry the size read from the last key frame.
    HandOverCollectedFrame(keyFrame ? kCodecMpeg4Key : kCodecMpeg4, rtpTimeStamp, keyFrame,
                           "norvane::CMpeg4RTPMediaParser::ProcessFrame");
}

}  // namespace norvane
