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

bool StartsWithStartCode(const std::uint8_t* data, std::size_t size, std::uint8_t code)
{
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == code;
}

}  // namespace

CMpeg4RTPMediaParser::CMpeg4RTPMediaParser(IDriver* driver) : CRTPMediaParser(driver)
{
}

void CMpeg4RTPMediaParser::Reset()
{
    CRTPMediaParser::Reset();
    m_waitingForKeyFrame = true;
    m_currentFrameIsKey = false;
}

bool CMpeg4RTPMediaParser::AddPayload(const CRTPPacket& packet)
{
    const std::uint8_t* payload = packet.GetPayload();
    const std::size_t size = packet.GetPayloadLength();
    if (payload == nullptr) {
        return size == 0;
    }

    std::size_t dataStart = 0;
    if (size >= 5 && StartsWithStartCode(payload, size, kVisualObjectSequenceStartCode)) {
        const std::size_t vop = size >= 8 ? m_mp4Parser.FindStartCode(payload, size, 4, kVopStartCode) : size;
        if (vop < size) {
            m_inBandConfig.assign(payload, payload + vop);
            dataStart = vop;
        } else if (size < kMaxConfigurationOnlyPayload) {
            m_inBandConfig.assign(payload, payload + size);
            return true;
        }
    }

    const std::uint8_t* data = payload + dataStart;
    const std::size_t dataSize = size - dataStart;
    if (dataSize >= 5 && StartsWithStartCode(data, dataSize, kVopStartCode)) {
        m_frame.clear();
        const unsigned vopCodingType = data[4] >> 6;
        if (vopCodingType == 0) {
            const std::vector<std::uint8_t>& config = !m_inBandConfig.empty() ? m_inBandConfig : m_config;
            AppendToFrame(config.data(), config.size());
            m_waitingForKeyFrame = false;
            m_currentFrameIsKey = true;
        } else {
            m_currentFrameIsKey = false;
        }
    }
    if (!m_waitingForKeyFrame) {
        AppendToFrame(data, dataSize);
    }
    return true;
}

void CMpeg4RTPMediaParser::ProcessFrame(std::uint32_t rtpTimeStamp)
{
    const bool keyFrame = m_currentFrameIsKey;
    if (keyFrame) {
        PictureSize size;
        if (!m_mp4Parser.ReadPictureSize(m_frame.data(), m_frame.size(), size)) {
            Reset();
            return;
        }
        m_width = size.width;
        m_height = size.height;
    }

    HandOverCollectedFrame(keyFrame ? kCodecMpeg4Key : kCodecMpeg4, rtpTimeStamp, keyFrame,
                           "norvane::CMpeg4RTPMediaParser::ProcessFrame");
}

}  // namespace norvane
