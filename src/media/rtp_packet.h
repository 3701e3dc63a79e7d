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

    std::uint16_t GetCsrcCount() const { return m_csrcCount; }
    const std::vector<std::uint8_t>& GetCsrcList() const { return m_csrcList; }
    // SSRC exactly as on the wire (network byte order).
    std::uint32_t GetSsrc() const { return m_ssrc; }
    bool GetMarker() const { return m_marker; }
    bool GetPadding() const { return m_padding; }
    std::uint8_t GetPayloadType() const { return m_payloadType; }
    std::uint16_t GetSequenceNumber() const { return m_sequenceNumber; }
    std::uint32_t GetTimeStamp() const { return m_timeStamp; }
    std::uint16_t GetExtensionProfile() const { return m_extensionProfile; }
    // In 32-bit words, as on the wire.
    std::uint16_t GetExtensionLength() const { return m_extensionLength; }
    const std::vector<std::uint8_t>& GetExtensionData() const { return m_extensionData; }
    std::uint32_t GetPayloadLength() const { return m_payloadLength; }
    const std::uint8_t* GetPayload() const { return m_payload.data(); }
    const std::vector<std::uint8_t>& GetPayloadBytes() const { return m_payload; }

private:
    bool Fail();

    std::uint16_t m_csrcCount = 0;
    std::vector<std::uint8_t> m_csrcList;
    std::uint32_t m_ssrc = 0;
    bool m_marker = false;
    bool m_padding = false;
    std::uint8_t m_payloadType = 0;
    std::uint16_t m_sequenceNumber = 0;
    std::uint32_t m_timeStamp = 0;
    std::uint16_t m_extensionProfile = 0;
    std::uint16_t m_extensionLength = 0;
    std::vector<std::uint8_t> m_extensionData;
    std::uint32_t m_payloadLength = 0;
    std::vector<std::uint8_t> m_payload;
};

} // namespace norvane
