#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvane {

// One RTP packet (RFC 3550 section 5.1) with its variable parts copied out of
// the datagram, so a packet can be queued after the receive buffer is reused.
class CRTPPacket {
public:
    CRTPPacket() = default;
    virtual ~CRTPPacket() = default;
    CRTPPacket(const CRTPPacket&) = default;
    CRTPPacket& operator=(const CRTPPacket&) = default;
    CRTPPacket(CRTPPacket&&) noexcept = default;
    CRTPPacket& operator=(CRTPPacket&&) noexcept = default;

    // Parses one datagram. On failure the packet is left cleared.
    bool Parse(const std::uint8_t* bytes, std::size_t length);
    void Clear();

    std::uint16_t GetCsrcCount() const { return csrcCount_; }
    const std::vector<std::uint8_t>& GetCsrcList() const { return csrcList_; }
    // SSRC exactly as on the wire (network byte order).
    std::uint32_t GetSsrc() const { return ssrc_; }
    bool GetMarker() const { return marker_; }
    bool GetPadding() const { return padding_; }
    std::uint8_t GetPayloadType() const { return payloadType_; }
    std::uint16_t GetSequenceNumber() const { return sequenceNumber_; }
    std::uint32_t GetTimeStamp() const { return timeStamp_; }
    std::uint16_t GetExtensionProfile() const { return extensionProfile_; }
    // In 32-bit words, as on the wire.
    std::uint16_t GetExtensionLength() const { return extensionLength_; }
    const std::vector<std::uint8_t>& GetExtensionData() const { return extensionData_; }
    std::uint32_t GetPayloadLength() const { return payloadLength_; }
    const std::uint8_t* GetPayload() const { return payload_.data(); }
    const std::vector<std::uint8_t>& GetPayloadBytes() const { return payload_; }

private:
    bool Fail();

    std::uint16_t csrcCount_ = 0;
    std::vector<std::uint8_t> csrcList_;
    std::uint32_t ssrc_ = 0;
    bool marker_ = false;
    bool padding_ = false;
    std::uint8_t payloadType_ = 0;
    std::uint16_t sequenceNumber_ = 0;
    std::uint32_t timeStamp_ = 0;
    std::uint16_t extensionProfile_ = 0;
    std::uint16_t extensionLength_ = 0;
    std::vector<std::uint8_t> extensionData_;
    std::uint32_t payloadLength_ = 0;
    std::vector<std::uint8_t> payload_;
};

}  // namespace norvane
