/*
 * Parses one RTP datagram into CRTPPacket, checking every length against the datagram before
 * reading. The fixed fields are stored only after the whole layout has passed, so a rejected
 * datagram leaves the packet cleared.
 */
#include "media/rtp_packet.h"

#include <cstring>

namespace norvane {
namespace {

constexpr std::size_t kFixedHeaderLength = 12;

std::uint16_t ReadBigEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

}  // namespace

void CRTPPacket::Clear() {
    // clear() keeps the capacity, so a packet object reused for a stream does
    // not allocate per datagram.
    csrcCount_ = 0;
    csrcList_.clear();
    ssrc_ = 0;
    marker_ = false;
    padding_ = false;
    payloadType_ = 0;
    sequenceNumber_ = 0;
    timeStamp_ = 0;
    extensionProfile_ = 0;
    extensionLength_ = 0;
    extensionData_.clear();
    payloadLength_ = 0;
    payload_.clear();
}

bool CRTPPacket::Fail() {
    Clear();
    return false;
}

bool CRTPPacket::Parse(const std::uint8_t* bytes, std::size_t length) {
    Clear();
    // Every length below is checked against `length` before it is used, and
    // all arithmetic is in size_t on values of at most 16 bits times 4, so
    // nothing can wrap.
    if (bytes == nullptr || length <= kFixedHeaderLength)
        return false;
    // The earlier check already rejected a bare 12-byte header, so at least one byte follows it.
    // The top two bits must hold version 2.
    if ((bytes[0] >> 6) != 2)
        return false;

    std::size_t offset = kFixedHeaderLength;
    const std::size_t csrcCount = bytes[0] & 0x0F;
    if (csrcCount != 0) {
        const std::size_t listLength = 4 * csrcCount;
        // The list must leave at least one byte after it: with two CSRCs (8 bytes) a datagram
        // needs at least 21 bytes.
        if (length - kFixedHeaderLength <= listLength)
            return false;
        csrcList_.assign(bytes + offset, bytes + offset + listLength);
        offset += listLength;
    }

    std::uint16_t extensionProfile = 0;
    std::uint16_t extensionLength = 0;
    if (bytes[0] & 0x10) {
        if (offset >= length || length - offset < 4)
            return Fail();
        extensionProfile = ReadBigEndian16(bytes + offset);
        extensionLength = ReadBigEndian16(bytes + offset + 2);
        const std::size_t extensionBytes = 4 * static_cast<std::size_t>(extensionLength);
        // extensionLength counts 32-bit words: a length of 3 needs 16 bytes from offset, the
        // 4-byte extension header plus 12.
        if (length - offset < 4 + extensionBytes)
            return Fail();
        if (extensionBytes != 0)
            extensionData_.assign(bytes + offset + 4, bytes + offset + 4 + extensionBytes);
        offset += 4 + extensionBytes;
    }

    // The last byte holds the padding count. A count equal to all bytes left after the headers
    // passes and yields an empty payload.
    const std::size_t paddingLength = (bytes[0] & 0x20) ? bytes[length - 1] : 0;
    if (offset + paddingLength > length)
        return Fail();

    csrcCount_ = static_cast<std::uint16_t>(csrcCount);
    extensionProfile_ = extensionProfile;
    extensionLength_ = extensionLength;
    marker_ = (bytes[1] & 0x80) != 0;
    padding_ = (bytes[0] & 0x20) != 0;
    payloadType_ = bytes[1] & 0x7F;
    sequenceNumber_ = ReadBigEndian16(bytes + 2);
    timeStamp_ = ReadBigEndian32(bytes + 4);
    // Copied raw, so the SSRC keeps network byte order.
    std::memcpy(&ssrc_, bytes + 8, sizeof ssrc_);
    // Example: 30 bytes, no CSRC, no extension, padding count 2: the payload is 30 - 12 - 2 = 16
    // bytes.
    const std::size_t payloadLength = length - offset - paddingLength;
    payloadLength_ = static_cast<std::uint32_t>(payloadLength);
    payload_.assign(bytes + offset, bytes + offset + payloadLength);
    return true;
}

}  // namespace norvane
