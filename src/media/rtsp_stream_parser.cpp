#include "media/rtsp_stream_parser.h"

#include <algorithm>

namespace norvane {

namespace {
constexpr std::uint8_t kFrameMarker = '$';
constexpr std::uint8_t kRtcpBye = 203;
}  // namespace

void CRTSPStreamParser::Feed(const std::uint8_t* bytes, std::size_t length) {
    buffer_.insert(buffer_.end(), bytes, bytes + length);
    const std::size_t size = buffer_.size();
    std::size_t keepFrom = size;
    std::size_t pos = 0;
    while (pos < size) {
        const auto marker = std::find(buffer_.begin() + pos, buffer_.end(), kFrameMarker);
        if (marker == buffer_.end())
            break;
        const std::size_t start = std::size_t(marker - buffer_.begin());
        if (size - start < 5) {
            keepFrom = start;
            break;
        }
        const std::uint8_t channel = buffer_[start + 1];
        const bool isRtp = channel == rtpChannel_;
        const bool isRtcp = unsigned(channel) == unsigned(rtpChannel_) + 1;
        if (!isRtp && !isRtcp) {
            pos = start + 1;
            continue;
        }
        const std::size_t frameLength = std::size_t(buffer_[start + 2]) << 8 | buffer_[start + 3];
        if (start + 4 + frameLength > size) {
            keepFrom = start;
            break;
        }
        // The user may be called back into anything; the payload stays valid
        // because nothing touches the buffer until this feed returns.
        if (isRtp) {
            DispatchRtp(buffer_.data() + start + 4, frameLength);
        } else {
            DispatchRtcp(buffer_.data() + start + 4, frameLength);
        }
        pos = start + 4 + frameLength;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keepFrom));
}

void CRTSPStreamParser::DispatchRtp(const std::uint8_t* payload, std::size_t length) {
    CRTPPacket packet;
    if (packet.Parse(payload, length))
        user_->OnStreamPacket(packet);
}

void CRTSPStreamParser::DispatchRtcp(const std::uint8_t* payload, std::size_t length) {
    std::size_t offset = 0;
    while (offset + 4 <= length) {
        if ((payload[offset] >> 6) != 2)
            return;
        const std::size_t next = offset + 4 + 4 * (std::size_t(payload[offset + 2]) << 8 | payload[offset + 3]);
        if (next <= length && payload[offset + 1] == kRtcpBye)
            user_->OnStreamBye();
        offset = next;
    }
}

}  // namespace norvane
