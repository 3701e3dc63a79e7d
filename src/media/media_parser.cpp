#include "media/media_parser.h"

#include <cstring>
#include <string>

#include "base/device_info.h"
#include "base/idriver.h"
#include "media/rtp_packet.h"

namespace norvane {
namespace {

// Gives the frame back to the factory however the hand-over ends, including
// a client that throws.
class CFrameReturn {
public:
    CFrameReturn(ipcapture::IHostFrameFactory* factory, ipcapture::IHostVideoFrame* frame)
        : m_factory(factory), m_frame(frame)
    {
    }
    ~CFrameReturn() { m_factory->ReleaseVideoFrame(m_frame); }
    CFrameReturn(const CFrameReturn&) = delete;
    CFrameReturn& operator=(const CFrameReturn&) = delete;

private:
    ipcapture::IHostFrameFactory* m_factory;
    ipcapture::IHostVideoFrame* m_frame;
};

}  // namespace

CRTPMediaParser::CRTPMediaParser(IDriver* driver) : m_driver(driver)
{
}

void CRTPMediaParser::SetParameterSets(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
                                       const std::vector<std::uint8_t>& config)
{
    m_sps = sps;
    m_pps = pps;
    m_config = config;
}

void CRTPMediaParser::Reset()
{
    m_frame.clear();
    m_width = 0;
    m_height = 0;
}

void CRTPMediaParser::ProcessPacket(const CRTPPacket& packet)
{
    const std::uint16_t sequenceNumber = packet.GetSequenceNumber();
    if (!m_firstPacket && sequenceNumber != static_cast<std::uint16_t>(m_lastSequenceNumber + 1)) {
        // Lost, repeated or reordered: whatever was assembled may miss bytes.
        Reset();
    }
    m_firstPacket = false;
    m_lastSequenceNumber = sequenceNumber;

    if (!AddPayload(packet)) {
        Reset();
        return;
    }
    if (!CheckBufferSize()) {
        return;
    }
    if (packet.GetMarker() && !m_frame.empty()) {
        try {
            ProcessFrame(packet.GetTimeStamp());
        } catch (...) {
            // A client that throws must not leave half a frame behind for the
            // next packets to extend.
            Reset();
            throw;
        }
        m_frame.clear();
    }
    PacketDone(packet);
}

bool CRTPMediaParser::CheckBufferSize()
{
    if (m_frame.size() <= kMaxFrameBufferSize) {
        return true;
    }
    if (m_driver != nullptr) {
        const DEVICE_INFO& device = m_driver->GetDeviceInfo();
        m_driver->Log(kLogError, "%s: Frame buffer overflow detected, device %s:%u",
                      "norvane::CRTPMediaParser::CheckBufferSize", device.address.c_str(),
                      static_cast<unsigned>(device.port));
    }
    Reset();
    // Hand the memory back: a stream that lost its marker bits should not
    // keep 10 MiB per channel.
    std::vector<std::uint8_t>().swap(m_frame);
    return false;
}

ipcapture::IHostFrameFactory* CRTPMediaParser::GetFrameFactory() const
{
    return m_driver != nullptr ? m_driver->GetFrameFactory() : nullptr;
}

CRTPMediaParser::HandOverResult CRTPMediaParser::Deliver(ipcapture::IHostFrameFactory* factory,
                                                         ipcapture::IHostVideoFrame* frame, std::size_t written,
                                                         std::uint32_t codecTag, std::uint32_t rtpTimeStamp,
                                                         bool keyFrame)
{
    CFrameReturn frameReturn(factory, frame);
    if (written == 0) {
        return HandOverResult::NoFrame;
    }
    const ipcapture::FrameTime time =
        m_client != nullptr ? m_client->GetFrameTime(rtpTimeStamp) : ipcapture::FrameTime{};
    frame->SetDataSize(static_cast<std::uint32_t>(written));
    frame->SetWidth(m_width);
    frame->SetHeight(m_height);
    frame->SetSizeClass(SizeClass(m_width, m_height));
    frame->SetCodec(codecTag);
    frame->SetKeyFrame(keyFrame);
    frame->SetTimestamp(time);
    const bool accepted = m_client != nullptr && m_client->OnFrame(frame);
    return accepted ? HandOverResult::Delivered : HandOverResult::Refused;
}

void CRTPMediaParser::HandOverCollectedFrame(std::uint32_t codecTag, std::uint32_t rtpTimeStamp, bool keyFrame,
                                             const char* methodName)
{
    const HandOverResult result =
        HandOver(codecTag, m_frame.size(), rtpTimeStamp, keyFrame, [this](std::uint8_t* buffer) {
            std::memcpy(buffer, m_frame.data(), m_frame.size());
            return m_frame.size();
        });
    if (result == HandOverResult::NoFrame) {
        std::string device;
        m_driver->GetDeviceName(device);
        m_driver->Log(kLogError, "%s: Data copying error, device %s", methodName, device.c_str());
    }
    if (result == HandOverResult::NoFrame || result == HandOverResult::Refused)
        Reset();
}

}  // namespace norvane
