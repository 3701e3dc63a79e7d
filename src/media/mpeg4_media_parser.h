#pragma once
// MPEG-4 visual elementary stream over RTP (RFC 3016 / RFC 6416). A frame
// starts at a VOP start code; I-VOPs get the configuration headers (VOS, VO,
// VOL) in front of them, from the stream or else from the session
// description.

#include "media/bit_reader.h"
#include "media/media_parser.h"

namespace norvane {

class CMpeg4RTPMediaParser : public CRTPMediaParser {
public:
    explicit CMpeg4RTPMediaParser(IDriver* driver);

    void Reset() override;

    bool IsWaitingForKeyFrame() const { return waitingForKeyFrame_; }

protected:
    bool AddPayload(const CRTPPacket& packet) override;
    void ProcessFrame(std::uint32_t rtpTimeStamp) override;

private:
    CMP4Parser mp4Parser_;
    std::vector<std::uint8_t> inBandConfig_;
    bool waitingForKeyFrame_ = true;
    bool currentFrameIsKey_ = false;
};

}  // namespace norvane
