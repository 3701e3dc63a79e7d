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
//
// A reader can receive straight into the buffer (Space, then Commit) so that
// the stream is not copied on its way to the parser; Feed is the same for
// bytes that are already elsewhere.
class CRTSPStreamParser {
public:
    CRTSPStreamParser(IRTSPStreamParserUser* user, std::uint8_t rtpChannel) : user_(user), rtpChannel_(rtpChannel) {}

    void Feed(const std::uint8_t* bytes, std::size_t length);
    // Room for `length` more bytes after those kept; valid until the next
    // call on the parser.
    std::uint8_t* Space(std::size_t length);
    // Takes the first `length` bytes written into Space and dispatches every
    // complete frame.
    void Commit(std::size_t length);
    std::size_t BufferedBytes() const { return size_; }

private:
    void Parse();
    void DispatchRtp(const std::uint8_t* payload, std::size_t length);
    void DispatchRtcp(const std::uint8_t* payload, std::size_t length);

    IRTSPStreamParserUser* user_;
    std::uint8_t rtpChannel_;
    // buffer_[0, size_) holds the bytes not yet consumed; the vector only
    // grows, so a steady stream reuses one allocation.
    std::vector<std::uint8_t> buffer_;
    std::size_t size_ = 0;
    // One packet parsed into again and again: its byte vectors keep their
    // capacity, so a packet costs no allocation.
    CRTPPacket packet_;
};

}  // namespace norvane
