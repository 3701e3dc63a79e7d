#include "media/rtsp_stream_parser.h"

#include <algorithm>
#include <cstring>

namespace norvane {

namespace {
constexpr std::uint8_t kFrameMarker = '$';
constexpr std::uint8_t kRtcpBye = 203;
// What can stay buffered between feeds: one frame cut short.
constexpr std::size_t kLargestFrame = 4 + 0xFFFF;
}  // namespace

void CRTSPStreamParser::Feed(const std::uint8_t* bytes, std::size_t length) {
    if (length != 0)
        std::memcpy(Space(length), bytes, length);
    Commit(length);
}

std::uint8_t* CRTSPStreamParser::Space(std::size_t length) {
    // Sized at once for the largest cut frame next to the read, so that a
    // reader asking for the same room every time never reallocates.
    if (buffer_.size() - size_ < length)
        buffer_.resize(std::max(size_, kLargestFrame) + length);
    return buffer_.data() + size_;
}

void CRTSPStreamParser::Commit(std::size_t length) {
    size_ += std::min(length, buffer_.size() - size_);
    Parse();
}

void CRTSPStreamParser::Parse() {
    const std::uint8_t* const data = buffer_.data();
    const std::size_t size = size_;
    std::size_t keepFrom = size;
    std::size_t pos = 0;
    while (pos < size) {
        const auto* marker = static_cast<const std::uint8_t*>(std::memchr(data + pos, kFrameMarker, size - pos));
        if (marker == nullptr)
            break;
        const std::size_t start = std::size_t(marker - data);
        if (size - start < 5) {
            keepFrom = start;
            break;
        }
        const std::uint8_t channel = data[start + 1];
        const bool isRtp = channel == rtpChannel_;
        const bool isRtcp = unsigned(channel) == unsigned(rtpChannel_) + 1;
        if (!isRtp && !isRtcp) {
            pos = start + 1;
            continue;
        }
        const std::size_t frameLength = std::size_t(data[start + 2]) << 8 | data[start + 3];
        if (start + 4 + frameLength > size) {
            keepFrom = start;
            break;
        }
        // The user may be called back into anything; the payload stays valid
        // because nothing touches the buffer until this parse returns.
        if (isRtp) {
            DispatchRtp(data + start + 4, frameLength);
        } else {
            DispatchRtcp(data + start + 4, frameLength);
        }
        pos = start + 4 + frameLength;
    }
    // Only an incomplete frame (or the start of a header) moves: at most one
    // frame, usually a fraction of one.
    size_ = size - keepFrom;
    if (size_ != 0 && keepFrom != 0)
        std::memmove(buffer_.data(), data + keepFrom, size_);
}

void CRTSPStreamParser::DispatchRtp(const std::uint8_t* payload, std::size_t length) {
    if (packet_.Parse(payload, length))
        user_->OnStreamPacket(packet_);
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
