#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/rtp_packet.h"

namespace norvane {

class IRTSPStreamParserUser {
public:
    virtual ~IRTSPStreamParserUser() = default;
    virtual void OnStreamPacket(const CRTPPacket& packet) = 0;
    virtual void OnStreamBye() = 0;
};

// Splits RTP and RTCP carried interleaved in an RTSP connection ('$', channel,
// 16-bit length, data; RFC 2326 section 10.12) out of the byte stream. Bytes
// outside frames (replies on the same connection) and frames of other
// channels are skipped. Only an incomplete frame is kept between feeds, so
// the buffer never holds more than one frame (at most 65539 bytes) plus the
// last feed.
class CRTSPStreamParser {
public:
    CRTSPStreamParser(IRTSPStreamParserUser* user, std::uint8_t rtpChannel) : user_(user), rtpChannel_(rtpChannel) {}

    void Feed(const std::uint8_t* bytes, std::size_t length);
    std::size_t BufferedBytes() const { return buffer_.size(); }

private:
    void DispatchRtp(const std::uint8_t* payload, std::size_t length);
    void DispatchRtcp(const std::uint8_t* payload, std::size_t length);

    IRTSPStreamParserUser* user_;
    std::uint8_t rtpChannel_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace norvane
