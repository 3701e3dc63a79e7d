// Feeds a sequence of RTCP datagrams, interleaved with RTP sequence numbers,
// through the compound-packet walk, the sender report reader and the report
// builders, as the RTCP handler does for one session.
//
// Input: records of [kind: 1 byte][...]. Kind even: an RTP sequence number
// follows (2 bytes). Kind odd: [length: 2 bytes big-endian][datagram].

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/rtcp_reports.h"

namespace {

void Check(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace norvane;

    RtcpSequenceState sequence;
    RtcpSenderReportEcho echo;
    bool peerKnown = false;
    const std::array<std::uint8_t, 4> localSsrc = {1, 2, 3, 4};

    std::size_t offset = 0;
    while (size - offset >= 3) {
        const std::uint8_t kind = data[offset];
        if ((kind & 1) == 0) {
            sequence.Update(static_cast<std::uint16_t>((data[offset + 1] << 8) | data[offset + 2]));
            offset += 3;
            continue;
        }
        std::size_t length = (static_cast<std::size_t>(data[offset + 1]) << 8) | data[offset + 2];
        offset += 3;
        if (length > size - offset)
            length = size - offset;
        const std::uint8_t* datagram = data + offset;
        offset += length;
        if (length < 4)
            continue;

        std::size_t covered = 0;
        WalkCompoundRtcp(
            datagram, length, [&](std::uint8_t type, const std::uint8_t* packet, std::size_t packetLength) {
                Check(packet >= datagram && packet + packetLength <= datagram + length);
                Check(packetLength >= 4 && packetLength % 4 == 0);
                covered += packetLength;
                if (type == kRtcpSenderReport && ReadSenderReport(packet, packetLength, echo)) {
                    peerKnown = true;
                    const auto report =
                        BuildReceiverReport(echo, localSsrc, sequence.ExtendedHighest(), true, kind * 1000u);
                    Check(report[1] == kRtcpReceiverReport && report[3] == 7);
                    Check((report[0] & 0x3F) == 1);
                } else if (type == kRtcpBye && peerKnown) {
                    peerKnown = false;
                }
            });
        Check(covered <= length);
    }
    const auto bye = BuildBye(echo.versionBits, localSsrc);
    Check(bye[1] == kRtcpBye);
    return 0;
}
