#pragma once
// H.264 over RTP (RFC 6184, non-interleaved mode): single NAL units, STAP-A
// and FU-A, reassembled into Annex B access units. Every key frame carries
// its parameter sets and every frame ends with an access unit delimiter.

#include "media/bit_reader.h"
#include "media/media_parser.h"

namespace norvane {

class CH264RTPMediaParser : public CRTPMediaParser {
public:
    explicit CH264RTPMediaParser(IDriver* driver);

    void Reset() override;
    // Kept only when both are present and the SPS gives a picture size.
    void SetParameterSets(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps,
                          const std::vector<std::uint8_t>& config) override;

    bool IsWaitingForKeyFrame() const { return waitingForKeyFrame_; }

protected:
    bool AddPayload(const CRTPPacket& packet) override;
    void ProcessFrame(std::uint32_t rtpTimeStamp) override;
    void PacketDone(const CRTPPacket& packet) override;

private:
    void InjectParameterSets();
    void AppendNalUnit(const std::uint8_t* nalUnit, std::size_t size);
    bool AddSingleNalUnit(const std::uint8_t* payload, std::size_t size);
    bool AddAggregationPacket(const std::uint8_t* payload, std::size_t size);
    bool AddFragmentationUnit(const std::uint8_t* payload, std::size_t size);
    // The size from an SPS that starts within the first bytes of the frame.
    bool ReadFrameSpsSize(PictureSize& size) const;

    bool waitingForKeyFrame_ = true;
    // Set until the first frame end (or an in-band parameter set) of the
    // stream: a fragmented IDR that opens the stream gets no parameter sets
    // from the session description, which may be stale.
    bool noFrameYet_ = true;
};

}  // namespace norvane
